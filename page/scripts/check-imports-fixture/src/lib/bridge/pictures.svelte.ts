export const pictures = new Map<string, string>();
