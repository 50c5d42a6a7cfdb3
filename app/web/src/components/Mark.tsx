import markUrl from "../../shell-config/mark.svg";

/** The product mark; the app's icons are rendered from the same drawing. */
export function Mark({ size = 30 }: { size?: number }) {
  return <img className="corvane-mark" src={markUrl} width={size} height={size} alt="" />;
}
