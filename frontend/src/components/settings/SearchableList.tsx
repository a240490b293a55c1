// A button that opens a list with a search field over it. The list keeps whether it is open and
// its search text; a pick, Escape or a press outside closes it and clears the search, and Enter
// picks the first match. Callers draw the button; the menu is drawn here.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';

export interface ListItem {
  value: string;
  label: string;
}

/** The items whose label contains the search text, ignoring case. */
export function filterByLabel<T extends ListItem>(items: readonly T[], search: string): T[] {
  const wanted = search.toLowerCase();
  return items.filter((item) => item.label.toLowerCase().includes(wanted));
}

export function useSearchableList<T extends ListItem>(items: readonly T[], onPick: (value: string) => void) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const root = useRef<HTMLDivElement>(null);
  const close = useCallback(() => {
    setOpen(false);
    setSearch('');
  }, []);
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) close();
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open, close]);
  const pick = (value: string) => {
    onPick(value);
    close();
  };
  return {
    /** Goes on the element that holds the button and the menu: a press inside it keeps the list open. */
    root,
    open,
    toggle: () => (open ? close() : setOpen(true)),
    close,
    search,
    setSearch,
    matches: filterByLabel(items, search),
    pick,
  };
}

export type SearchableList = ReturnType<typeof useSearchableList>;

export interface SearchableListMenuProps {
  list: SearchableList;
  /** The menu's own classes: where it sits and how wide it is. */
  className: string;
  placeholder: string;
  emptyText: string;
  selected: string;
  /** An entry listed first whatever the search (Enter never picks it). */
  pinned?: ListItem;
}

export function SearchableListMenu({ list, className, placeholder, emptyText, selected, pinned }: SearchableListMenuProps) {
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter' && list.matches.length > 0) list.pick(list.matches[0].value);
    else if (event.key === 'Escape') list.close();
  };
  const option = (item: ListItem) => (
    <button
      type="button"
      role="option"
      key={item.value}
      aria-selected={item.value === selected}
      className={`dropdown__option${item.value === selected ? ' dropdown__option--selected' : ''}`}
      onClick={() => list.pick(item.value)}
    >
      {item.label}
    </button>
  );
  return (
    <div className={className}>
      <input autoFocus className="field searchable-list__search" placeholder={placeholder} value={list.search} onChange={(event) => list.setSearch(event.target.value)} onKeyDown={onKeyDown} />
      <div className="searchable-list__list" role="listbox">
        {pinned ? option(pinned) : null}
        {list.matches.length === 0 ? <div className="dropdown__empty">{emptyText}</div> : list.matches.map(option)}
      </div>
    </div>
  );
}
