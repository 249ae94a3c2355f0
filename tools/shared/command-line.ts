// The command line of a development tool: `--name value` or `--name=value`,
// walked one argument at a time. Each tool says what its options mean.

export type HelpAsked = { kind: 'help' };
export type UsageError = { kind: 'error'; message: string };

/** What a tool's option parser gives: its options (and what it chose to pass over), or why not. */
export type CommandLine<Options> = { kind: 'run'; options: Options; warnings?: string[] } | HelpAsked | UsageError;

export interface Argument {
	/** The argument as given. */
	readonly text: string;
	/** The option's name: the argument up to its first `=`. */
	readonly name: string;
	/** The option's value: the part after `=`, else the next argument (which is then used up); null when there is none. */
	value(): string | null;
	/** Like value(), as an integer in [min, max]; null when it is missing or is not one. */
	integer(min: number, max: number): number | null;
	/** The refusal of the value taken last: "bad value for --name: VALUE". */
	bad(): UsageError;
}

/** A plain decimal integer in [min, max], else null. */
export function integer(text: string, min: number, max: number): number | null {
	if (!/^\d+$/.test(text)) return null;
	const n = Number(text);
	return n >= min && n <= max ? n : null;
}

/**
 * Hands every argument to `take`, in order, until it returns a stop (help or
 * an error), which is then returned; null when every argument was taken.
 */
export function walkArguments(argv: readonly string[], take: (arg: Argument) => HelpAsked | UsageError | undefined): HelpAsked | UsageError | null {
	for (let i = 0; i < argv.length; i++) {
		const text = argv[i]!;
		const eq = text.startsWith('--') ? text.indexOf('=') : -1;
		const name = eq > 0 ? text.slice(0, eq) : text;
		const inline = eq > 0 ? text.slice(eq + 1) : undefined;
		let taken: string | null = null;
		const value = (): string | null => {
			if (inline !== undefined) return (taken = inline);
			const next = argv[i + 1];
			if (next === undefined) return (taken = null);
			i++;
			return (taken = next);
		};
		const stop = take({
			text,
			name,
			value,
			integer: (min, max) => {
				const v = value();
				return v === null ? null : integer(v, min, max);
			},
			bad: () => ({ kind: 'error', message: `bad value for ${name}: ${taken ?? '(missing)'}` })
		});
		if (stop) return stop;
	}
	return null;
}
