// The people a search text suggests, and those the filter menu's person field finds.
import type { Person } from '../../lib/commands';

export const MAX_SUGGESTIONS = 3;
export const MAX_MENU_PEOPLE = 50;

export function suggestPeople(people: readonly Person[], text: string, filteredKey: string | null): Person[] {
  const query = text.trim().toLowerCase();
  if (query.length < 2) return [];
  return people
    .filter((person) => {
      if (person.key === filteredKey) return false;
      const name = person.name.toLowerCase();
      return name.startsWith(query) || name.split(/\s+/u).some((word) => word.startsWith(query));
    })
    .slice(0, MAX_SUGGESTIONS);
}

export function menuPeople(people: readonly Person[], text: string): Person[] {
  const query = text.trim().toLowerCase();
  return people.filter((person) => person.name.toLowerCase().includes(query)).slice(0, MAX_MENU_PEOPLE);
}
