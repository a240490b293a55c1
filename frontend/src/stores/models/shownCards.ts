// Which models have a card on screen now: a failed download whose card shows it needs no toast.
const shown = new Map<string, number>();

/** Counts a card of `id` as shown until the returned function is called. */
export function showCard(id: string): () => void {
  shown.set(id, (shown.get(id) ?? 0) + 1);
  return () => {
    const n = (shown.get(id) ?? 1) - 1;
    if (n > 0) shown.set(id, n);
    else shown.delete(id);
  };
}

export const isCardShown = (id: string) => (shown.get(id) ?? 0) > 0;
