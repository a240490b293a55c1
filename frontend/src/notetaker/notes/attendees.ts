// Raw attendee texts ("Name", "Name <address>", a bare address) as names and people. The
// person rule is the one the back end keys its people by, so a chip's key finds its notes.

export interface NotePerson {
  key: string;
  name: string;
  /** For the tooltip: the text inside the angle brackets, or the whole address. */
  address: string | null;
}

/** Contains an at sign and no whitespace. */
export function isAddressLike(text: string): boolean {
  return text.includes('@') && !/\s/u.test(text);
}

/** 'ana.ruiz@x.org' gives 'Ana Ruiz'; the input itself when nothing is left. */
export function nameFromAddress(address: string): string {
  const local = address.trim().split('@')[0];
  const pieces = local.split(/[._-]+/u).filter((piece) => piece !== '');
  if (pieces.length === 0) return address;
  return pieces.map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1)).join(' ');
}

const stripQuotes = (text: string) => text.replace(/^"/u, '').replace(/"$/u, '');

export function displayName(raw: string): string {
  const name = stripQuotes(raw.replace(/<[^>]*>/gu, '').trim());
  if (name !== '' && !isAddressLike(name)) return name;
  return nameFromAddress(raw.replace(/[<>]/gu, ''));
}

/** 'Ana, Ben +3': the first words of the first two display names and the number left. */
export function shortPeople(attendees: readonly string[]): string {
  if (attendees.length === 0) return '';
  const firsts = attendees.slice(0, 2).map((raw) => displayName(raw).split(/\s+/u)[0]);
  const more = attendees.length - 2;
  return firsts.join(', ') + (more > 0 ? ` +${more}` : '');
}

export function personOf(raw: string): NotePerson | null {
  const text = raw.trim();
  if (text === '') return null;
  let name = '';
  let address = '';
  let shownAddress: string | null = null;
  const open = text.indexOf('<');
  if (open >= 0) {
    name = stripQuotes(text.slice(0, open).trim()).trim();
    address = text.slice(open + 1).replace(/>$/u, '').trim();
    shownAddress = address;
  } else if (isAddressLike(text)) {
    address = text;
    shownAddress = text;
  } else {
    name = text;
  }
  name = name.replace(/\s+/gu, ' ');
  if (name !== '') return { key: name.toLowerCase(), name, address: shownAddress || null };
  if (address !== '') return { key: address.toLowerCase(), name: nameFromAddress(address), address: shownAddress || null };
  return null;
}
