// The section list beside a page's scrolling column of cards (Settings, Hardware & Legal). Each
// link (`data-settings-link` naming its card's id) scrolls its card to the top of the column and
// marks itself active. While the column scrolls, the link marked is the first whose card crosses
// the column's upper third; when no card does, the mark stays.
//
// A card near the end cannot reach the top (the column's padding under the last card is small), so
// after a click the column stops with an earlier card in its upper third. The link clicked keeps the
// mark until the person scrolls the column themselves (wheel, touch, pointer or keys).

const lists = new WeakMap();

function markLink(links, name) {
  for (const link of links) link.classList.toggle('is-active', link.dataset.settingsLink === name);
}

// Scrolls the card `id` to the top of the column as far as it goes, marks its link and holds the
// mark until the person scrolls. `behavior` is the scroll's: 'smooth' for a click, 'auto' at once.
export function showSection(root, id, behavior = 'smooth') {
  const list = lists.get(root);
  const card = document.getElementById(id);
  if (!list || !card) return;
  list.held = true;
  list.column.scrollTo({ top: card.offsetTop - list.column.offsetTop, behavior });
  markLink(list.links, id);
}

export function bindSectionList(root) {
  const links = [...root.querySelectorAll('[data-settings-link]')];
  const column = root.querySelector('.settings-sections');
  const list = { links, column, held: false };
  lists.set(root, list);
  for (const link of links) {
    link.addEventListener('click', (event) => {
      event.preventDefault();
      showSection(root, link.dataset.settingsLink);
    });
  }
  for (const kind of ['wheel', 'touchstart', 'pointerdown', 'keydown']) {
    column.addEventListener(kind, () => { list.held = false; }, { passive: true });
  }
  const crossing = new Set();
  const follow = () => {
    if (list.held) return;
    const first = links.find((link) => crossing.has(link.dataset.settingsLink));
    if (first) markLink(links, first.dataset.settingsLink);
  };
  const watcher = new IntersectionObserver((seen) => {
    for (const entry of seen) {
      if (entry.isIntersecting) crossing.add(entry.target.id);
      else crossing.delete(entry.target.id);
    }
    follow();
  }, { root: column, rootMargin: '0px 0px -66% 0px' });
  // Every scroll marks again once the hold is lifted, also one that moves no card into or out of
  // the upper third (a small wheel turn right after a click).
  column.addEventListener('scroll', follow, { passive: true });
  for (const link of links) {
    const card = document.getElementById(link.dataset.settingsLink);
    if (card) watcher.observe(card);
  }
}
