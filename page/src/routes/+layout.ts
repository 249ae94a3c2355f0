// The page is a prerendered shell that renders entirely in the web view.
export const ssr = false;
export const prerender = true;
