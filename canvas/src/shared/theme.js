// The page's colour scheme as the canvas follows it: dark while the document element says
// `data-theme="dark"`, light otherwise, changing the moment the page switches its theme.
import { useEffect, useState } from 'react';

const schemeNow = () => (document.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light');

export function usePageScheme() {
  const [scheme, setScheme] = useState(schemeNow);
  useEffect(() => {
    const follow = () => setScheme(schemeNow());
    const watcher = new MutationObserver(follow);
    watcher.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    follow();
    return () => watcher.disconnect();
  }, []);
  return scheme;
}
