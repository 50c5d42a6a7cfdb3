import type { LanguageCode } from "./languages";

// The texts that name the Mac or its keys, as a Linux desktop says them: the computer instead of
// the Mac, and the pause hotkey's keys in words (the engine's "cmd" is the Super key there).
// The page reads them in place of the table's text when it runs on Linux.
export const LINUX_TEXTS: Record<LanguageCode, Record<string, string>> = {
  es: {
    "screensView.reasonBusy": "equipo ocupado",
    "apply.pausedToast": "Aplicado, pero el motor está en pausa — reanuda con Ctrl+Alt+Super+P",
  },
  en: {
    "screensView.reasonBusy": "busy computer",
    "apply.pausedToast": "Applied, but the engine is paused — resume with Ctrl+Alt+Super+P",
  },
  pt: {
    "screensView.reasonBusy": "computador ocupado",
    "apply.pausedToast": "Aplicado, mas o motor está pausado — retome com Ctrl+Alt+Super+P",
  },
  fr: {
    "screensView.reasonBusy": "ordinateur occupé",
    "apply.pausedToast": "Appliqué, mais le moteur est en pause — reprenez avec Ctrl+Alt+Super+P",
  },
  de: {
    "screensView.reasonBusy": "Computer ausgelastet",
    "apply.pausedToast": "Angewendet, aber die Engine ist pausiert — fortsetzen mit Ctrl+Alt+Super+P",
  },
  it: {
    "screensView.reasonBusy": "computer occupato",
    "apply.pausedToast": "Applicato, ma il motore è in pausa — riprendi con Ctrl+Alt+Super+P",
  },
  ja: {
    "screensView.reasonBusy": "コンピュータが高負荷",
    "apply.pausedToast": "適用しましたが、エンジンは一時停止中です — Ctrl+Alt+Super+P で再開",
  },
  ko: {
    "screensView.reasonBusy": "컴퓨터 과부하",
    "apply.pausedToast": "적용했지만 엔진이 일시 정지 상태입니다 — Ctrl+Alt+Super+P로 다시 시작하세요",
  },
  zh: {
    "screensView.reasonBusy": "电脑繁忙",
    "apply.pausedToast": "已应用，但引擎处于暂停状态 — 按 Ctrl+Alt+Super+P 继续",
  },
  ru: {
    "screensView.reasonBusy": "компьютер загружен",
    "apply.pausedToast": "Применено, но движок на паузе — продолжите с Ctrl+Alt+Super+P",
  },
};
