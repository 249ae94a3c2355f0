// Loaded with `node --import` by the launcher: registers the TypeScript
// loader, resolved from this folder so the caller's directory does not matter.
import 'tsx';
