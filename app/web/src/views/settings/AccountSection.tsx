import { useState, useSyncExternalStore } from "react";
import { useI18n } from "../../i18n/i18n";
import { LINK_CODE_LENGTH, SIGN_IN_CODE_LENGTH, type AccountClient } from "../../service/account";
import { detectPlatform } from "../../shell/platform";
import { signInText, type SignInText } from "./signInTexts";

function deviceName(): string {
  return detectPlatform(navigator.userAgent) === "linux" ? "Linux" : "Mac";
}

/** Sign-in by e-mail code or link code, and the signed-in account. */
export function AccountSection({ account, onLinked }: { account: AccountClient; onLinked(): void }) {
  const { t, lang } = useI18n();
  const session = useSyncExternalStore(account.subscribe, () => account.session());
  const signedIn = useSyncExternalStore(account.subscribe, () => account.token() !== null);
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [codeStep, setCodeStep] = useState(false);
  const [linkCode, setLinkCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [hint, setHint] = useState<SignInText | null>(null);

  const run = async (work: () => Promise<string | null>) => {
    setBusy(true);
    setError(null);
    try {
      const failure = await work();
      setError(failure);
      if (failure === null) onLinked();
    } finally {
      setBusy(false);
    }
  };

  const sendCode = () =>
    run(async () => {
      const address = email.trim().toLowerCase();
      if (!address.includes("@") || !address.includes(".")) return signInText(lang, "sendError");
      const answer = await account.requestCode(address, lang);
      if (answer.ok) {
        setCodeStep(true);
        return null;
      }
      return signInText(lang, answer.rateLimited ? "rateLimited" : "sendError");
    });

  const verify = () =>
    run(async () => ((await account.verifyDevice(email, code, deviceName())) ? null : signInText(lang, "invalidCode")));

  const link = () =>
    run(async () => {
      const trimmed = linkCode.trim();
      if (trimmed.length !== LINK_CODE_LENGTH) return t("account.link.error");
      return (await account.link(trimmed, deviceName())) ? null : t("account.link.error");
    });

  if (signedIn)
    return (
      <div className="settings-group">
        <p className="account-email">{t("account.session.email", { email: session?.email ?? "" })}</p>
        <div className="settings-card__actions">
          <button type="button" className="btn" disabled={busy} onClick={() => void run(async () => ((await account.refresh()) ? null : null))}>
            {t("account.session.refresh")}
          </button>
          <button type="button" className="btn" disabled={busy} onClick={() => void run(async () => (await account.unlink(), null))}>
            {t("account.session.unlink")}
          </button>
        </div>
        {error && <p role="alert">{error}</p>}
      </div>
    );

  return (
    <div className="settings-group">
      <h3 className="settings-row__title">{t("account.emailSignIn.title")}</h3>
      <p className="settings-row__desc">{t("account.emailSignIn.desc")}</p>
      {!codeStep ? (
        <div className="account-line">
          <input
            type="email"
            autoComplete="email"
            aria-label={t("account.emailSignIn.title")}
            placeholder={signInText(lang, "emailPlaceholder")}
            value={email}
            onChange={(e) => setEmail(e.target.value)}
          />
          <button type="button" className="btn btn--primary" disabled={busy || email.trim() === ""} onClick={() => void sendCode()}>
            {t("account.emailSignIn.button")}
          </button>
        </div>
      ) : (
        <div className="account-line">
          <input
            inputMode="numeric"
            autoComplete="one-time-code"
            aria-label={t("account.emailSignIn.verifyButton")}
            placeholder={signInText(lang, "codePlaceholder")}
            value={code}
            onChange={(e) => {
              const digits = e.target.value.replace(/\D/g, "").slice(0, SIGN_IN_CODE_LENGTH);
              setHint(digits.length < e.target.value.length ? "codeDigits" : null);
              setCode(digits);
            }}
          />
          <button type="button" className="btn btn--primary" disabled={busy || code.length !== SIGN_IN_CODE_LENGTH} onClick={() => void verify()}>
            {t("account.emailSignIn.verifyButton")}
          </button>
          <button type="button" className="btn btn--ghost" onClick={() => (setCodeStep(false), setCode(""), setError(null))}>
            {signInText(lang, "back")}
          </button>
        </div>
      )}
      {hint && <p className="settings-row__desc">{signInText(lang, hint)}</p>}
      <h3 className="settings-row__title">{t("account.link.button")}</h3>
      <p className="settings-row__desc">{t("account.link.hint")}</p>
      <div className="account-line">
        <input
          aria-label={t("account.link.button")}
          placeholder="XXXXXXXX"
          maxLength={LINK_CODE_LENGTH}
          value={linkCode}
          onChange={(e) => setLinkCode(e.target.value.toUpperCase())}
        />
        <button type="button" className="btn" disabled={busy} onClick={() => void link()}>
          {t("account.link.button")}
        </button>
      </div>
      {error && <p role="alert">{error}</p>}
    </div>
  );
}
