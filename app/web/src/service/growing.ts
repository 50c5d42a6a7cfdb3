import { useEffect, useRef, useState } from "react";

// On its first start the web service answers at once and adds catalog items as their files are
// made; until it holds them all, each catalog answer says "growing". A view shows what it got and
// asks again after a pause, and keeps no such answer for later.

export const GROWING_RECHECK_MS = 3_000;

export interface MaybeGrowing {
  growing?: boolean;
}

/** Calls `again` GROWING_RECHECK_MS after `answer` if it says the catalog is still growing; a newer
 *  answer (a new object) or unmounting cancels the call. */
export function useRecheckWhileGrowing(answer: MaybeGrowing | null | undefined, again: () => void): void {
  const latest = useRef(again);
  latest.current = again;
  useEffect(() => {
    if (!answer?.growing) return;
    const timer = setTimeout(() => latest.current(), GROWING_RECHECK_MS);
    return () => clearTimeout(timer);
  }, [answer]);
}

/** The answer of `ask` (a stable function), null until it comes or when it fails; asked again
 *  while it says the catalog grows, and a failed re-ask keeps the answer shown. */
export function useGrowingAnswer<T extends MaybeGrowing>(ask: () => Promise<T>): T | null {
  const [answer, setAnswer] = useState<T | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    ask().then(
      (fresh) => live && setAnswer(fresh),
      () => live && setAnswer((old) => old && { ...old }),
    );
    return () => {
      live = false;
    };
  }, [ask, round]);
  useRecheckWhileGrowing(answer, () => setRound((n) => n + 1));
  return answer;
}

/** For a view that asks again on `retry`: while its last answer says the catalog grows, retries
 *  after the pause; the returned `takeQuiet`, called once by the ask, tells that re-ask apart so
 *  the view keeps what it shows meanwhile. */
export function useQuietRecheck(answer: MaybeGrowing | null, retry: () => void): () => boolean {
  const quiet = useRef(false);
  useRecheckWhileGrowing(answer, () => {
    quiet.current = true;
    retry();
  });
  return () => {
    const was = quiet.current;
    quiet.current = false;
    return was;
  };
}
