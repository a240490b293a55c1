// The notes list's toolbar: the search field with its people suggestions, the filter menu and
// its chips, and the sort and grouping menu.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowUpDown, ChevronLeft, ChevronRight, Filter, Search, X } from 'lucide-react';
import { commands, type NoteSort, type NoteSource, type Person } from '../../lib/commands';
import { formatDate, initials } from '../../lib/format';
import { useEvent } from '../../lib/hooks';
import { cx, NtAvatar, NtButton, NtChip, NtIconButton, NtKbd, NtMenu, NtMenuItem, NtMenuLabel, NtMenuSeparator, NtTabs } from '../kit';

export type NoteScope = 'all' | 'upcoming';
import {
  activeFilterCount,
  dateFieldMidnight,
  dateFieldValue,
  NO_FILTERS,
  presetFrom,
  SORTS,
  type DatePreset,
  type GroupBy,
  type NoteFilters,
} from './notesQuery';
import { menuPeople, suggestPeople } from './people';

const SOURCES: readonly NoteSource[] = ['orvak', 'wispr', 'file'];
const PRESETS: readonly Exclude<DatePreset, 'custom'>[] = ['today', 'week', 'month'];

/** Loads the people while `wanted`, again on every change of the notes; errors keep the list. */
function usePeople(wanted: boolean): Person[] | null {
  const [people, setPeople] = useState<Person[] | null>(null);
  const load = useRef(async () => {
    try {
      const answer = await commands.notetakerPeople();
      if (answer.status === 'ok') setPeople(answer.data);
    } catch (error) {
      console.error('Failed to load people:', error);
    }
  });
  useEffect(() => {
    if (wanted) void load.current();
  }, [wanted]);
  useEvent('notetaker-meetings-changed', () => {
    if (wanted) void load.current();
  });
  return people;
}

const shortDate = (epochMs: number, locale: string) => formatDate(epochMs, locale, { day: 'numeric', month: 'short' });

export interface NotesToolbarProps {
  search: string;
  onSearch: (text: string) => void;
  filters: NoteFilters;
  onFilters: (filters: NoteFilters) => void;
  sort: NoteSort;
  onSort: (sort: NoteSort) => void;
  groupBy: GroupBy;
  onGroupBy: (groupBy: GroupBy) => void;
  total: number | null;
  searchField: RefObject<HTMLInputElement | null>;
  /** ArrowDown left the field: the list takes the focus. */
  onLeaveDown: () => void;
  /** The past/upcoming switch, when the page offers the upcoming side. */
  scope?: NoteScope;
  onScope?: (scope: NoteScope) => void;
  upcomingCount?: number | null;
  /** Shown at the end of the row on the upcoming side (the calendar's refresh). */
  upcomingActions?: ReactNode;
}

export function NotesToolbar(props: NotesToolbarProps) {
  const { search, onSearch, filters, onFilters, sort, onSort, groupBy, onGroupBy, total, searchField, onLeaveDown } = props;
  const { scope = 'all', onScope, upcomingCount = null, upcomingActions } = props;
  const { t, i18n } = useTranslation();
  const [focused, setFocused] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const [filterOpen, setFilterOpen] = useState(false);
  const [sortOpen, setSortOpen] = useState(false);
  const filterButton = useRef<HTMLSpanElement>(null);
  const sortButton = useRef<HTMLSpanElement>(null);
  const people = usePeople(filterOpen || search.trim() !== '');
  const suggestions = suggestPeople(people ?? [], search, filters.person?.key ?? null);
  const showSuggestions = focused && suggestions.length > 0;
  const active = activeFilterCount(filters);

  const type = (text: string) => {
    onSearch(text);
    setHighlight(-1);
  };
  const choosePerson = (person: Person) => {
    onFilters({ ...filters, person: { key: person.key, name: person.name } });
    onSearch('');
    setHighlight(-1);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      if (search !== '') type('');
      else event.currentTarget.blur();
    } else if (event.key === 'ArrowDown') {
      event.preventDefault();
      if (showSuggestions && highlight + 1 < suggestions.length) setHighlight(highlight + 1);
      else {
        setHighlight(-1);
        onLeaveDown();
      }
    } else if (event.key === 'ArrowUp' && showSuggestions) {
      event.preventDefault();
      setHighlight(Math.max(-1, highlight - 1));
    } else if (event.key === 'Enter' && showSuggestions && highlight >= 0) {
      event.preventDefault();
      choosePerson(suggestions[highlight]);
    }
  };

  const dateChip = (date: NonNullable<NoteFilters['date']>) => {
    if (date.preset !== 'custom') return t(`notetaker.filters.date.${date.preset}`);
    const lang = i18n.language;
    if (date.from !== null && date.to !== null) return `${shortDate(date.from, lang)} - ${shortDate(date.to - 1, lang)}`;
    if (date.from !== null) return t('notetaker.filters.date.since', { date: shortDate(date.from, lang) });
    if (date.to !== null) return t('notetaker.filters.date.until', { date: shortDate(date.to - 1, lang) });
    return t('notetaker.filters.date.custom');
  };

  return (
    <div className="notes-toolbar">
      <div className="notes-toolbar__row">
        {onScope ? (
          <NtTabs
            label={t('notetaker.notes.listLabel')}
            items={[
              { key: 'all', label: t('notetaker.past.title'), count: total ?? undefined },
              { key: 'upcoming', label: t('notetaker.upcoming.title'), count: upcomingCount ?? undefined },
            ]}
            value={scope}
            onChange={(key) => onScope(key as NoteScope)}
          />
        ) : (
          <span className="notes-toolbar__title">
            {t('notetaker.past.title')}
            {total !== null ? <span className="nt-tabular notes-toolbar__count">{total}</span> : null}
          </span>
        )}
        {scope === 'upcoming' ? (
          <span className="notes-toolbar__upcoming">{upcomingActions}</span>
        ) : (
          <>
        <div className="notes-search">
          <Search size={14} className="notes-search__icon" aria-hidden />
          <input
            ref={searchField}
            className="nt-input notes-search__field"
            type="text"
            value={search}
            placeholder={t('notetaker.notes.searchPlaceholder')}
            aria-label={t('notetaker.past.search')}
            onChange={(event) => type(event.target.value)}
            onFocus={() => setFocused(true)}
            onBlur={() => setFocused(false)}
            onKeyDown={onKeyDown}
          />
          {search === '' ? (
            <NtKbd className="notes-search__hint">/</NtKbd>
          ) : (
            <NtIconButton size="sm" className="notes-search__clear" label={t('notetaker.past.clear')} icon={<X size={12} aria-hidden />} onClick={() => type('')} />
          )}
          {showSuggestions ? (
            <div className="notes-suggestions" role="listbox" aria-label={t('notetaker.search.people')}>
              <div className="notes-suggestions__heading">{t('notetaker.search.people')}</div>
              {suggestions.map((person, i) => (
                <div
                  key={person.key}
                  role="option"
                  aria-selected={i === highlight}
                  className={cx('notes-suggestion', i === highlight && 'notes-suggestion--highlight')}
                  onMouseEnter={() => setHighlight(i)}
                  onMouseDown={(event) => {
                    event.preventDefault();
                    choosePerson(person);
                  }}
                >
                  <NtAvatar name={person.name} label={initials(person.name)} size={22} />
                  <span className="notes-suggestion__name">{person.name}</span>
                  <span className="notes-suggestion__count">{t('notetaker.search.calls', { count: person.count })}</span>
                </div>
              ))}
            </div>
          ) : null}
        </div>
        <span ref={filterButton} className="notes-toolbar__anchor">
        <NtButton
          size="sm"
          className={cx('notes-toolbar__button', (filterOpen || active > 0) && 'notes-toolbar__button--pressed')}
          aria-pressed={filterOpen || active > 0}
          aria-label={t('notetaker.filters.button')}
          onClick={() => setFilterOpen(!filterOpen)}
        >
          <Filter size={13} aria-hidden />
          <span className="notes-toolbar__words">{t('notetaker.filters.button')}</span>
          {active > 0 ? <span className="nt-tabular notes-toolbar__badge">{active}</span> : null}
        </NtButton>
        </span>
        <span ref={sortButton} className="notes-toolbar__anchor">
        <NtButton size="sm" className="notes-toolbar__button" aria-label={t('notetaker.sort.button')} onClick={() => setSortOpen(!sortOpen)}>
          <ArrowUpDown size={13} aria-hidden />
          <span className="notes-toolbar__words">{t(`notetaker.sort.${sort}`)}</span>
        </NtButton>
        </span>
          </>
        )}
      </div>
      {active > 0 && scope !== 'upcoming' ? (
        <div className="notes-chips">
          {filters.person ? (
            <NtChip removeLabel={t('notetaker.filters.remove')} onRemove={() => onFilters({ ...filters, person: null })}>
              {filters.person.name}
            </NtChip>
          ) : null}
          {filters.hasSummary !== null ? (
            <NtChip removeLabel={t('notetaker.filters.remove')} onRemove={() => onFilters({ ...filters, hasSummary: null })}>
              {t(filters.hasSummary ? 'notetaker.filters.summary.yes' : 'notetaker.filters.summary.no')}
            </NtChip>
          ) : null}
          {filters.source ? (
            <NtChip removeLabel={t('notetaker.filters.remove')} onRemove={() => onFilters({ ...filters, source: null })}>
              {t(`notetaker.filters.source.${filters.source}`)}
            </NtChip>
          ) : null}
          {filters.date ? (
            <NtChip removeLabel={t('notetaker.filters.remove')} onRemove={() => onFilters({ ...filters, date: null })}>
              {dateChip(filters.date)}
            </NtChip>
          ) : null}
          <NtButton size="sm" variant="ghost" className="notes-chips__clear" onClick={() => onFilters(NO_FILTERS)}>
            {t('notetaker.filters.clear')}
          </NtButton>
        </div>
      ) : null}
      <FilterMenu open={filterOpen} onClose={() => setFilterOpen(false)} anchor={filterButton.current} filters={filters} onFilters={onFilters} people={people} />
      <NtMenu open={sortOpen} onClose={() => setSortOpen(false)} anchor={sortButton.current} align="end" className="notes-sort-menu">
        <NtMenuLabel>{t('notetaker.sort.button')}</NtMenuLabel>
        {SORTS.map((value) => (
          <NtMenuItem
            key={value}
            kind="radio"
            checked={sort === value}
            onSelect={() => {
              onSort(value);
              setSortOpen(false);
            }}
          >
            {t(`notetaker.sort.${value}`)}
          </NtMenuItem>
        ))}
        <NtMenuSeparator />
        <NtMenuLabel>{t('notetaker.sort.groupBy')}</NtMenuLabel>
        {(['date', 'series'] as const).map((value) => (
          <NtMenuItem
            key={value}
            kind="radio"
            checked={groupBy === value}
            onSelect={() => {
              onGroupBy(value);
              setSortOpen(false);
            }}
          >
            {t(`notetaker.sort.group.${value}`)}
          </NtMenuItem>
        ))}
      </NtMenu>
    </div>
  );
}

type FilterPage = 'root' | 'person' | 'summary' | 'source' | 'date';

interface FilterMenuProps {
  open: boolean;
  onClose: () => void;
  anchor: HTMLElement | null;
  filters: NoteFilters;
  onFilters: (filters: NoteFilters) => void;
  people: Person[] | null;
}

function FilterMenu({ open, onClose, anchor, filters, onFilters, people }: FilterMenuProps) {
  const { t } = useTranslation();
  const [page, setPage] = useState<FilterPage>('root');
  const [find, setFind] = useState('');
  useEffect(() => {
    if (open) {
      setPage('root');
      setFind('');
    }
  }, [open]);
  const pick = (next: NoteFilters) => {
    onFilters(next);
    onClose();
  };
  const back = (
    <>
      <NtMenuItem icon={<ChevronLeft size={14} className="nt-mirror" aria-hidden />} onSelect={() => setPage('root')}>
        {t('notetaker.filters.back')}
      </NtMenuItem>
      <NtMenuSeparator />
    </>
  );
  const entry = (key: Exclude<FilterPage, 'root'>, hint: string | null) => (
    <NtMenuItem key={key} onSelect={() => setPage(key)} hint={<>{hint ?? ''}<ChevronRight size={13} className="nt-mirror" aria-hidden /></>}>
      {t(`notetaker.filters.${key}.title`)}
    </NtMenuItem>
  );
  const found = menuPeople(people ?? [], find);
  let body;
  if (page === 'root')
    body = (
      <>
        {entry('person', filters.person?.name ?? null)}
        {entry('summary', filters.hasSummary === null ? null : t(filters.hasSummary ? 'notetaker.filters.summary.yes' : 'notetaker.filters.summary.no'))}
        {entry('source', filters.source ? t(`notetaker.filters.source.${filters.source}`) : null)}
        {entry('date', filters.date ? t(`notetaker.filters.date.${filters.date.preset}`) : null)}
      </>
    );
  else if (page === 'person')
    body = (
      <>
        {back}
        <input
          className="nt-input notes-filter__find"
          data-autofocus
          value={find}
          placeholder={t('notetaker.filters.person.search')}
          aria-label={t('notetaker.filters.person.search')}
          onChange={(event) => setFind(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && found.length > 0) {
              event.preventDefault();
              pick({ ...filters, person: { key: found[0].key, name: found[0].name } });
            }
          }}
        />
        {found.map((person) => (
          <NtMenuItem
            key={person.key}
            kind="radio"
            checked={filters.person?.key === person.key}
            hint={person.count}
            onSelect={() => pick({ ...filters, person: { key: person.key, name: person.name } })}
          >
            {person.name}
          </NtMenuItem>
        ))}
        {people !== null && found.length === 0 ? <div className="notes-filter__none">{t('notetaker.filters.person.none')}</div> : null}
      </>
    );
  else if (page === 'summary')
    body = (
      <>
        {back}
        {[true, false].map((value) => (
          <NtMenuItem key={String(value)} kind="radio" checked={filters.hasSummary === value} onSelect={() => pick({ ...filters, hasSummary: value })}>
            {t(value ? 'notetaker.filters.summary.yes' : 'notetaker.filters.summary.no')}
          </NtMenuItem>
        ))}
      </>
    );
  else if (page === 'source')
    body = (
      <>
        {back}
        {SOURCES.map((value) => (
          <NtMenuItem key={value} kind="radio" checked={filters.source === value} onSelect={() => pick({ ...filters, source: value })}>
            {t(`notetaker.filters.source.${value}`)}
          </NtMenuItem>
        ))}
      </>
    );
  else {
    const custom = filters.date?.preset === 'custom' ? filters.date : null;
    body = (
      <>
        {back}
        {PRESETS.map((preset) => (
          <NtMenuItem
            key={preset}
            kind="radio"
            checked={filters.date?.preset === preset}
            onSelect={() => pick({ ...filters, date: { preset, from: presetFrom(preset, Date.now()), to: null } })}
          >
            {t(`notetaker.filters.date.${preset}`)}
          </NtMenuItem>
        ))}
        <NtMenuSeparator />
        <NtMenuLabel>{t('notetaker.filters.date.custom')}</NtMenuLabel>
        <label className="notes-filter__date">
          {t('notetaker.filters.date.from')}
          <input
            type="date"
            className="nt-input"
            value={dateFieldValue(custom?.from ?? null)}
            onChange={(event) => onFilters({ ...filters, date: { preset: 'custom', from: dateFieldMidnight(event.target.value, false), to: custom?.to ?? null } })}
          />
        </label>
        <label className="notes-filter__date">
          {t('notetaker.filters.date.to')}
          <input
            type="date"
            className="nt-input"
            value={custom?.to != null ? dateFieldValue(custom.to - 1) : ''}
            onChange={(event) => onFilters({ ...filters, date: { preset: 'custom', from: custom?.from ?? null, to: dateFieldMidnight(event.target.value, true) } })}
          />
        </label>
      </>
    );
  }
  return (
    <NtMenu open={open} onClose={onClose} anchor={anchor} align="end" className="notes-filter-menu">
      {body}
    </NtMenu>
  );
}
