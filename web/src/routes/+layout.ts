// Pages run only inside the app's web views: no server rendering, nothing prerendered.
export const ssr = false;
export const prerender = false;
