#pragma once
// Sending sign-in mail: to an outbox folder (the default), over SMTP, or into memory for tests.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace service::mail {

struct Message {
  std::string to;
  std::string subject;
  std::string body;
  std::string lang;  // the language of the texts
};

// The address rule, applied before the store and again by every mailer: ASCII, one "@" with text
// on both sides, at most 254 characters, and no control characters, blanks, < > " , or ;
// (each could smuggle another recipient or header into the mail commands).
bool valid_address(std::string_view address);

// The sign-in message for `code` in `lang` (one of the ten language codes, else English).
Message sign_in_message(const std::string& to, const std::string& code, const std::string& lang);

class Mailer {
 public:
  virtual ~Mailer() = default;
  // False when the message was refused (a bad address) or could not be handed on.
  virtual bool send(const Message& m) = 0;
  // Where the mail goes, for the start-up log.
  virtual std::string describe() const = 0;
};

// Each message as an RFC 5322 file <dir>/<ms>-<random>.eml.
std::unique_ptr<Mailer> outbox(const std::string& dir, const std::string& from);
// smtp://H:P (STARTTLS required) or smtps://H:P, sent from a queue off the request path.
std::unique_ptr<Mailer> smtp(const std::string& url, const std::string& from,
                             const std::string& ca_file);

// Keeps the messages it accepts, for tests.
class Recorder : public Mailer {
 public:
  bool send(const Message& m) override;
  std::string describe() const override { return "memory"; }
  std::vector<Message> messages() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
};

// The whole RFC 5322 text of a message.
std::string render(const Message& m, const std::string& from, long long now_ms);

}  // namespace service::mail
