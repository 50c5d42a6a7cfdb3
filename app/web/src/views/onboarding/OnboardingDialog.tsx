import { useEffect, useState } from "react";
import { prefetchDuskline } from "../../catalog/builtIn";
import { localizedTitle } from "../../catalog/presentation";
import { Icon } from "../../components/Icon";
import { CatalogThumb, HoverClip, useHover } from "../../components/catalog/media";
import { useI18n } from "../../i18n/i18n";
import { previewClipUrl, queryCatalog, type CatalogItem, type QueryFn } from "../../service/catalog";
import { readPref, writePref } from "../../shell/storage";
import { AppDialog } from "../dialogs/AppDialog";
import { Switch } from "../../components/Switch";

export const ONBOARDED_KEY = "kestara.onboarded";
const OFFERED = 6;

export const CURATED_IDS = [
  "duskline:cometa-de-verano",
  "duskline:lluvia-en-la-ventana",
  "duskline:orbita-suave",
  "duskline:bosque-azul",
];

export function isOnboarded(): boolean {
  return readPref(ONBOARDED_KEY) === "1";
}

export function markOnboarded(): void {
  writePref(ONBOARDED_KEY, "1");
}

export interface OnboardingProps {
  screens: number;
  apply(item: CatalogItem): Promise<boolean>;
  onDone(): void;
  meetingOn: boolean;
  meetingName: string | null;
  onToggleMeeting(on: boolean): void;
  /** A message when the meeting mode could not be turned on. */
  meetingError?: string | null;
  curated: CatalogItem[];
  featured?: QueryFn;
}

function PickCard({ item, applying, disabled, onPick }: { item: CatalogItem; applying: boolean; disabled: boolean; onPick(): void }) {
  const { t, lang } = useI18n();
  const { hovered, handlers } = useHover();
  return (
    <button type="button" className="onboarding__card" disabled={disabled} onClick={onPick} {...handlers}>
      <span className="onboarding__thumb">
        <CatalogThumb item={item} />
        <HoverClip src={previewClipUrl(item)} active={hovered} />
      </span>
      <span className="onboarding__name">{localizedTitle(item, lang)}</span>
      <span className="onboarding__cta">{applying ? t("detail.applying") : t("onboarding.applyCta")}</span>
    </button>
  );
}

export function OnboardingDialog(props: OnboardingProps) {
  const { t } = useI18n();
  const [step, setStep] = useState(0);
  const [items, setItems] = useState<CatalogItem[] | null>(props.curated.length ? props.curated.slice(0, OFFERED) : null);
  const [feedError, setFeedError] = useState(false);
  const [retry, setRetry] = useState(0);
  const [applying, setApplying] = useState<string | null>(null);
  const [applyError, setApplyError] = useState(false);
  const { curated, featured } = props;

  useEffect(() => {
    if (curated.length) {
      prefetchDuskline(curated.slice(0, OFFERED));
      return;
    }
    let live = true;
    setFeedError(false);
    setItems(null);
    (featured ?? queryCatalog())({ feed: "featured" }).then(
      (answer) => live && setItems(answer.items.slice(0, OFFERED)),
      () => live && setFeedError(true),
    );
    return () => {
      live = false;
    };
  }, [curated, featured, retry]);

  const pick = async (item: CatalogItem) => {
    setApplyError(false);
    setApplying(item.id);
    try {
      if (await props.apply(item)) setStep(1);
      else setApplyError(true);
    } catch {
      setApplyError(true);
    } finally {
      setApplying(null);
    }
  };

  const many = props.screens >= 2;
  return (
    <AppDialog title={t("onboarding.title")} onCancel={props.onDone}>
      <div className="onboarding">
        <div className="onboarding__top">
          <span className="onboarding__dots" aria-label={t("onboarding.stepLabel", { n: step + 1, total: 3 })}>
            {[0, 1, 2].map((i) => (
              <i key={i} className={i === step ? "onboarding__dot onboarding__dot--on" : "onboarding__dot"} />
            ))}
          </span>
          <button type="button" className="btn btn--ghost btn--sm" onClick={props.onDone}>
            {t("onboarding.skip")}
          </button>
        </div>
        {step === 0 && (
          <>
            <h3>{t("onboarding.welcomeTitle")}</h3>
            <p>{t("onboarding.welcomeSub")}</p>
            <h4>{t("onboarding.pickTitle")}</h4>
            {feedError ? (
              <p role="alert">
                {t("onboarding.feedError")}{" "}
                <button type="button" className="btn btn--sm" onClick={() => setRetry((n) => n + 1)}>
                  {t("home.retry")}
                </button>
              </p>
            ) : (
              <div className="onboarding__cards">
                {items
                  ? items.map((item) => (
                      <PickCard key={item.id} item={item} applying={applying === item.id} disabled={applying !== null} onPick={() => void pick(item)} />
                    ))
                  : Array.from({ length: OFFERED }, (_, i) => <span key={i} className="onboarding__card onboarding__card--empty" />)}
              </div>
            )}
            {applyError && <p role="alert">{t("onboarding.applyError")}</p>}
          </>
        )}
        {step === 1 && (
          <>
            <h3>{many ? t("onboarding.screensTitle", { n: props.screens }) : t("onboarding.screensTitleOne")}</h3>
            <p>{many ? t("onboarding.screensBody") : t("onboarding.screensBodyOne")}</p>
            <p className="settings-row__desc">{t("onboarding.coolNote")}</p>
            <div className="onboarding__meeting">
              <span className="chip">
                <Icon name="presentation" /> {t("onboarding.autoMeetingBadge")}
              </span>
              <div className="settings-row">
                <div className="settings-row__text">
                  <div className="settings-row__title">{t("settings.screenShareTitle")}</div>
                  <div className="settings-row__desc">{t("settings.screenShareDesc")}</div>
                </div>
                <Switch label={t("settings.screenShareTitle")} on={props.meetingOn} onChange={props.onToggleMeeting} />
              </div>
              {props.meetingOn && (
                <p>{t("onboarding.autoMeetingEnabledHint", { name: props.meetingName ?? t("settings.screenShareExampleCalm1") })}</p>
              )}
              {props.meetingError && <p role="alert">{props.meetingError}</p>}
            </div>
            <div className="modal__foot">
              <button type="button" className="btn btn--primary" onClick={() => setStep(2)}>
                {t("onboarding.next")}
              </button>
            </div>
          </>
        )}
        {step === 2 && (
          <>
            <h3>{t("onboarding.doneTitle")}</h3>
            <p>{t("onboarding.doneBody")}</p>
            <div className="modal__foot">
              <button type="button" className="btn btn--primary" onClick={props.onDone}>
                {t("onboarding.doneCta")}
              </button>
            </div>
          </>
        )}
      </div>
    </AppDialog>
  );
}
