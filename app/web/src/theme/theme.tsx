import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { readPref, writePref } from "../shell/storage";

export const THEME_KEY = "kestara.theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export type ThemeChoice = "auto" | "dark" | "light";
export type Theme = "dark" | "light";

interface ThemeValue {
  choice: ThemeChoice;
  theme: Theme;
  setChoice(choice: ThemeChoice): void;
}

const ThemeContext = createContext<ThemeValue | null>(null);

function isChoice(value: unknown): value is ThemeChoice {
  return value === "auto" || value === "dark" || value === "light";
}

function darkQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [choice, setChoiceState] = useState<ThemeChoice>(() => {
    const stored = readPref(THEME_KEY);
    return isChoice(stored) ? stored : "auto";
  });
  const [system, setSystem] = useState<Theme>(() => (darkQuery()?.matches ? "dark" : "light"));

  useEffect(() => {
    const query = darkQuery();
    if (!query) return;
    const follow = (event: MediaQueryListEvent) => setSystem(event.matches ? "dark" : "light");
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, []);

  const theme = choice === "auto" ? system : choice;
  useEffect(() => {
    document.documentElement.dataset.theme = theme;
  }, [theme]);

  // The choice is stored only when the user makes one, never at start.
  const setChoice = useCallback((next: ThemeChoice) => {
    setChoiceState(next);
    writePref(THEME_KEY, next);
  }, []);

  const value = useMemo(() => ({ choice, theme, setChoice }), [choice, theme, setChoice]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme must be used within <ThemeProvider>");
  return value;
}
