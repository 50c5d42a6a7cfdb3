/*
 * Turns a sign-in code into a mail text and hands it to one of three carriers: a folder of .eml
 * files, an SMTP server reached through libcurl, or a list in memory. A Message built by
 * sign_in_message goes to a mailer's send, which checks the address first; the folder and SMTP
 * carriers then call render for the full text, while the memory one keeps the Message itself. The
 * folder carrier writes before send returns, so its result tells whether the file was stored. The
 * SMTP carrier only queues, and one worker thread delivers later, so its true means accepted, not
 * delivered.
 */
#include "service/mail/mailer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <thread>

#include "common/fs/paths.h"
#include "service/crypto/crypto.h"
#include "service/utc.h"

namespace service::mail {

namespace {

struct Texts {
  const char* subject;
  const char* intro;
  const char* expiry;
};

// Built once, on the first call. The "en" entry has to stay, since sign_in_message falls back to
// it, and the ten minutes are spelled out in every expiry text, so a different lifetime means
// editing all of them.
const std::map<std::string, Texts>& texts() {
  static const std::map<std::string, Texts> t = {
      {"en",
       {"Your Corvane sign-in code",
        "Enter this code to sign in to Corvane:", "The code expires in 10 minutes."}},
      {"es",
       {"Tu código de acceso a Corvane",
        "Introduce este código para entrar en Corvane:", "El código caduca en 10 minutos."}},
      {"pt",
       {"O seu código de acesso ao Corvane",
        "Introduza este código para entrar no Corvane:", "O código expira em 10 minutos."}},
      {"fr",
       {"Votre code de connexion Corvane",
        "Saisissez ce code pour vous connecter à Corvane :", "Le code expire dans 10 minutes."}},
      {"de",
       {"Ihr Corvane-Anmeldecode", "Geben Sie diesen Code ein, um sich bei Corvane anzumelden:",
        "Der Code läuft in 10 Minuten ab."}},
      {"it",
       {"Il tuo codice di accesso a Corvane",
        "Inserisci questo codice per accedere a Corvane:", "Il codice scade tra 10 minuti."}},
      {"ja",
       {"Corvane のサインインコード", "Corvane にサインインするには、このコードを入力してください:",
        "コードの有効期限は 10 分です。"}},
      {"ko",
       {"Corvane 로그인 코드",
        "Corvane에 로그인하려면 이 코드를 입력하세요:", "코드는 10분 후에 만료됩니다."}},
      {"zh", {"您的 Corvane 登录码", "输入此代码以登录 Corvane：", "此代码将在 10 分钟后失效。"}},
      {"ru",
       {"Ваш код входа в Corvane",
        "Введите этот код, чтобы войти в Corvane:", "Код действует 10 минут."}},
  };
  return t;
}

// RFC 2047 form of a header text that is not plain ASCII.
std::string header_text(const std::string& s) {
  // One byte outside ASCII encodes the whole text: "Ihr Corvane-Anmeldecode" goes out as it is,
  // while the "ó" in the Spanish subject turns all of it into Base64.
  for (unsigned char c : s)
    if (c >= 0x80) return "=?UTF-8?B?" + crypto::base64(s) + "?=";
  return s;
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class Outbox : public Mailer {
 public:
  // Failure to make the folder does not throw; it shows later, when send cannot open its file and
  // returns false.
  Outbox(std::string dir, std::string from) : dir_(std::move(dir)), from_(std::move(from)) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
  }

  bool send(const Message& m) override {
    if (!valid_address(m.to)) return false;
    long long now = now_ms();
    std::string name = fmt::format("{}-{}.eml", now, crypto::hex(crypto::random_bytes(6)));
    // The file is written under a hidden .tmp name and renamed when complete, so a reader of *.eml
    // never meets half a message.
    std::string tmp = paths::join(dir_, "." + name + ".tmp");
    std::string text = render(m, from_, now);
    // O_EXCL refuses a name that already exists, and mode 0600 keeps the sign-in code from other
    // users.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close comes first in the expression so that the descriptor is released even after a short
    // write.
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), paths::join(dir_, name).c_str()) != 0) {
      std::remove(tmp.c_str());
      return false;
    }
    return true;
  }

  std::string describe() const override { return "outbox " + dir_; }

 private:
  std::string dir_, from_;
};

class Smtp : public Mailer {
 public:
  Smtp(std::string url, std::string from, std::string ca)
      : url_(std::move(url)),
        from_(std::move(from)),
        ca_(std::move(ca)),
        worker_([this] { run(); }) {}
  // Queued mail is still tried before the join returns, as run leaves only once the queue is
  // empty. Shutdown can therefore take up to 20 seconds for each waiting message.
  ~Smtp() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

  bool send(const Message& m) override {
    if (!valid_address(m.to)) return false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(m);
    }
    wake_.notify_one();
    return true;
  }

  std::string describe() const override { return url_; }

 private:
  struct Reader {
    std::string text;
    std::size_t pos = 0;
  };

  // Gives libcurl the next piece of the text, at most size * n bytes. With 1500 bytes of text and
  // room for 1000, the calls return 1000, 500 and then 0, which ends the upload.
  static std::size_t read_cb(char* buf, std::size_t size, std::size_t n, void* p) {
    auto* r = static_cast<Reader*>(p);
    std::size_t len = std::min(size * n, r->text.size() - r->pos);
    std::copy_n(r->text.data() + r->pos, len, buf);
    r->pos += len;
    return len;
  }

  void deliver(const Message& m) {
    // The address was checked when queued; check again right before it meets the SMTP dialogue.
    if (!valid_address(m.to)) return;
    CURL* curl = curl_easy_init();
    if (!curl) return;
    Reader reader{render(m, from_, now_ms())};
    std::string rcpt_text = "<" + m.to + ">";
    curl_slist* rcpt = curl_slist_append(nullptr, rcpt_text.c_str());
    std::string from_text = "<" + from_ + ">";
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    // When TLS cannot be set up the transfer fails instead of sending the code in plain text.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!ca_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from_text.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_cb);
    curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // Keeps libcurl from using signals for its timeouts, since this runs on a worker thread beside
    // others.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    CURLcode rc = curl_easy_perform(curl);
    // The log names neither the address nor the code.
    if (rc != CURLE_OK)
      std::fprintf(stderr, "mail: smtp delivery failed: %s\n", curl_easy_strerror(rc));
    // libcurl does not copy the recipient list, so it has to live until the transfer is over.
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // Waking with an empty queue means stop_ is set; with mail still waiting the loop goes on,
      // even during a stop.
      if (queue_.empty()) return;
      Message m = std::move(queue_.front());
      queue_.pop_front();
      // The lock is dropped for the delivery, so send does not wait on the network.
      lock.unlock();
      deliver(m);
      lock.lock();
    }
  }

  std::string url_, from_, ca_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Message> queue_;
  bool stop_ = false;
  // Declared last so that the mutex, condition and queue exist before the constructor starts the
  // thread that uses them.
  std::thread worker_;
};

}  // namespace

bool valid_address(std::string_view a) {
  if (a.empty() || a.size() > 254) return false;
  std::size_t at = a.find('@');
  // "a@b" passes; "@b", "a@" and "a@b@c" do not.
  if (at == std::string_view::npos || at == 0 || at + 1 == a.size() ||
      a.find('@', at + 1) != std::string_view::npos)
    return false;
  for (unsigned char c : a)
    if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>' || c == '"' || c == ',' || c == ';')
      return false;
  return true;
}

Message sign_in_message(const std::string& to, const std::string& code, const std::string& lang) {
  auto it = texts().find(lang);
  // Only an exact key matches: "pt-BR" yields the English texts, and the message's lang becomes
  // "en" too, so the Content-Language header agrees with the body.
  std::string l = it == texts().end() ? "en" : lang;
  const Texts& t = texts().at(l);
  return Message{to, t.subject, fmt::format("{}\r\n\r\n{}\r\n\r\n{}\r\n", t.intro, code, t.expiry),
                 l};
}

// Only the subject is encoded; from and m.lang enter the headers as given and must hold no line
// breaks.
std::string render(const Message& m, const std::string& from, long long now) {
  return fmt::format(
      "From: Corvane <{}>\r\nTo: <{}>\r\nSubject: {}\r\nDate: {}\r\nMessage-ID: "
      "<{}@corvane.invalid>\r\n"
      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: "
      "8bit\r\n"
      "Content-Language: {}\r\n\r\n{}",
      from, m.to, header_text(m.subject), utc_text(now, "%a, %d %b %Y %H:%M:%S +0000"),
      crypto::hex(crypto::random_bytes(12)), m.lang, m.body);
}

bool Recorder::send(const Message& m) {
  if (!valid_address(m.to)) return false;
  std::lock_guard lock(mutex_);
  messages_.push_back(m);
  return true;
}

// Returns a copy taken under the lock, so the caller can read it while other threads send.
std::vector<Message> Recorder::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::unique_ptr<Mailer> outbox(const std::string& dir, const std::string& from) {
  return std::make_unique<Outbox>(dir, from);
}

std::unique_ptr<Mailer> smtp(const std::string& url, const std::string& from,
                             const std::string& ca_file) {
  return std::make_unique<Smtp>(url, from, ca_file);
}

}  // namespace service::mail
