// Plain settings for running the project's scripts outside SvelteKit.
export default {};
