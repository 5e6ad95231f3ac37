// The sidebar's texts as a Linux user reads them.
import { describe, expect, it } from 'vitest';
import { render } from 'svelte/server';
import Sidebar from './Sidebar.svelte';
import { emptyOverview } from './model';

describe('Sidebar', () => {
  it('shows the find key as it is pressed on Linux', () => {
    const noop = () => {};
    const { body } = render(Sidebar, {
      props: { overview: emptyOverview(), defaults: {}, highlighted: null, general: true, onsetup: noop, ongeneral: noop, onadd: noop, onfind: noop },
    });
    expect(body).toMatch(/<kbd[^>]*>Ctrl K<\/kbd>/);
    expect(body).not.toContain('⌘');
  });
});
