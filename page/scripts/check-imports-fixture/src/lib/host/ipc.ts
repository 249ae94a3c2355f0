export const invoke = (op: string) => window.__veloranIpc?.invoke(op);
