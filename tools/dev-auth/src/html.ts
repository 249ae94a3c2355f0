// The pages the browser shows: the sign-in page and the refusal page. Every
// value that came with a request is escaped.

import { displayName, type Person } from './identity.ts';

export function escapeHtml(text: string): string {
	return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const STYLE = `
	:root { color-scheme: dark; }
	body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: #0b0f14; color: #d8e1ea;
		font: 15px/1.5 system-ui, sans-serif; }
	main { width: min(420px, 90vw); padding: 32px; border: 1px solid #1f2a36; border-radius: 12px; background: #111821; }
	h1 { margin: 0 0 8px; font-size: 22px; }
	p { margin: 8px 0; color: #9fb0c0; }
	ul { margin: 8px 0 16px; padding-left: 20px; color: #9fb0c0; }
	.who { color: #d8e1ea; font-weight: 600; }
	.problem { color: #ffb347; }
	.buttons { display: flex; gap: 12px; margin-top: 20px; }
	.buttons form { flex: 1; display: flex; }
	button { flex: 1; padding: 10px 14px; border-radius: 8px; border: 1px solid #2c3a48; font: inherit; cursor: pointer;
		background: #17212c; color: #d8e1ea; }
	button.primary { background: #2ee59d; border-color: #2ee59d; color: #05110b; font-weight: 600; }
	code { font-size: 13px; }
	small { color: #6b7c8c; }
`;

function page(title: string, body: string): string {
	return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title>
<style>${STYLE}</style>
</head>
<body>
<main>
${body}
</main>
</body>
</html>
`;
}

const SCOPE_TEXTS: Record<string, string> = {
	openid: 'confirm who you are',
	email: 'see your e-mail address',
	profile: 'see your name',
	offline_access: 'keep you signed in'
};

export function signInPage(person: Person, clientId: string, scopes: readonly string[], requestId: string): string {
	const items = scopes.map((s) => `<li>${escapeHtml(SCOPE_TEXTS[s] ?? s)}</li>`).join('');
	const hidden = `<input type="hidden" name="request" value="${escapeHtml(requestId)}">`;
	return page(
		'Sign in to Veloran',
		`<h1>Sign in to Veloran</h1>
<p>You are signing in as <span class="who">${escapeHtml(displayName(person))}</span> (${escapeHtml(person.email)}).</p>
<p>The Veloran cockpit (<code>${escapeHtml(clientId)}</code>) asks to:</p>
<ul>${items}</ul>
<div class="buttons">
<form method="post" action="/oauth/authorize/deny">${hidden}<button type="submit" name="decision" value="deny">Deny</button></form>
<form method="post" action="/oauth/authorize/approve">${hidden}<button type="submit" class="primary" name="decision" value="approve">Sign in</button></form>
</div>
<p><small>Development sign-in service: no password is asked.</small></p>`
	);
}

export function refusalPage(problem: string): string {
	return page(
		'Sign-in request refused',
		`<h1>Sign-in request refused</h1>
<p class="problem">${escapeHtml(problem)}</p>
<p>Nothing was sent back to the application. Start the sign-in again from the Veloran cockpit.</p>`
	);
}
