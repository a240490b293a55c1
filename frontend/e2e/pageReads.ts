// Scripts that read the shared look of a page, for the checks of more than one suite.

// The animation of a freshly shown element of each entry class.
export const READ_ENTRY_ANIMATIONS = `const names = {};
  for (const name of ['nt-in', 'nt-scrim', 'nt-rise', 'nt-fade']) {
    const el = document.createElement('div');
    el.className = name;
    document.body.appendChild(el);
    names[name] = getComputedStyle(el).animationName;
    el.remove();
  }
  return { names, reduce: matchMedia('(prefers-reduced-motion: reduce)').matches };`;
