// Requests for one record that may answer out of order. An answer older than the one already
// taken is stale; a newer request that failed takes nothing from an older good answer, which
// would otherwise be dropped and leave the screen without the record until the next event.
export interface NewestAnswer {
  /** Numbers a new request. */
  ask(): number;
  /** Whether a newer request's answer has been taken already. */
  isStale(request: number): boolean;
  /** Marks the request's answer as the one shown. */
  take(request: number): void;
}

export function newestAnswer(): NewestAnswer {
  let asked = 0;
  let taken = 0;
  return {
    ask: () => ++asked,
    isStale: (request) => request < taken,
    take: (request) => {
      taken = Math.max(taken, request);
    },
  };
}
