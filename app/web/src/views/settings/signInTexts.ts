// The sign-in panel's own messages, which the language tables do not hold.

export type SignInText = "sendError" | "rateLimited" | "codeDigits" | "invalidCode" | "back" | "emailPlaceholder" | "codePlaceholder";

const TEXTS: Record<string, Record<SignInText, string>> = {
  es: { sendError: "No se pudo enviar el código. Revisa el correo.", rateLimited: "Demasiados intentos. Prueba en unos minutos.", codeDigits: "El código tiene 6 dígitos.", invalidCode: "El código no es válido o caducó.", back: "Usar otro correo", emailPlaceholder: "tu@correo.com", codePlaceholder: "123456" },
  en: { sendError: "The code could not be sent. Check the address.", rateLimited: "Too many tries. Try again in a few minutes.", codeDigits: "The code has 6 digits.", invalidCode: "The code is wrong or has expired.", back: "Use another e-mail", emailPlaceholder: "you@example.com", codePlaceholder: "123456" },
  pt: { sendError: "Não foi possível enviar o código. Verifique o e-mail.", rateLimited: "Tentativas demais. Tente de novo em alguns minutos.", codeDigits: "O código tem 6 dígitos.", invalidCode: "O código é inválido ou expirou.", back: "Usar outro e-mail", emailPlaceholder: "voce@email.com", codePlaceholder: "123456" },
  fr: { sendError: "Le code n’a pas pu être envoyé. Vérifiez l’adresse.", rateLimited: "Trop d’essais. Réessayez dans quelques minutes.", codeDigits: "Le code comporte 6 chiffres.", invalidCode: "Le code est faux ou a expiré.", back: "Utiliser une autre adresse", emailPlaceholder: "vous@exemple.fr", codePlaceholder: "123456" },
  de: { sendError: "Der Code konnte nicht gesendet werden. Prüfe die Adresse.", rateLimited: "Zu viele Versuche. Versuche es in ein paar Minuten erneut.", codeDigits: "Der Code hat 6 Ziffern.", invalidCode: "Der Code ist falsch oder abgelaufen.", back: "Andere E-Mail verwenden", emailPlaceholder: "du@beispiel.de", codePlaceholder: "123456" },
  it: { sendError: "Impossibile inviare il codice. Controlla l’indirizzo.", rateLimited: "Troppi tentativi. Riprova tra qualche minuto.", codeDigits: "Il codice ha 6 cifre.", invalidCode: "Il codice è errato o scaduto.", back: "Usa un’altra e-mail", emailPlaceholder: "tu@esempio.it", codePlaceholder: "123456" },
  ja: { sendError: "コードを送信できませんでした。アドレスを確認してください。", rateLimited: "試行回数が多すぎます。数分後にもう一度お試しください。", codeDigits: "コードは6桁です。", invalidCode: "コードが正しくないか、期限切れです。", back: "別のメールを使う", emailPlaceholder: "you@example.com", codePlaceholder: "123456" },
  ko: { sendError: "코드를 보낼 수 없습니다. 주소를 확인하세요.", rateLimited: "시도가 너무 많습니다. 몇 분 후에 다시 시도하세요.", codeDigits: "코드는 6자리입니다.", invalidCode: "코드가 올바르지 않거나 만료되었습니다.", back: "다른 이메일 사용", emailPlaceholder: "you@example.com", codePlaceholder: "123456" },
  zh: { sendError: "无法发送验证码，请检查邮箱地址。", rateLimited: "尝试次数过多，请几分钟后再试。", codeDigits: "验证码为 6 位数字。", invalidCode: "验证码错误或已过期。", back: "使用其他邮箱", emailPlaceholder: "you@example.com", codePlaceholder: "123456" },
  ru: { sendError: "Не удалось отправить код. Проверьте адрес.", rateLimited: "Слишком много попыток. Повторите через несколько минут.", codeDigits: "Код состоит из 6 цифр.", invalidCode: "Код неверный или устарел.", back: "Другой адрес", emailPlaceholder: "vy@primer.ru", codePlaceholder: "123456" },
};

export function signInText(lang: string, key: SignInText): string {
  return (TEXTS[lang] ?? TEXTS.es)[key];
}
