#pragma once
// A response body that streams a byte range of a file from its descriptor, so media of any size
// is served without being read into memory. Only server.cpp includes this.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>
#include <cstdint>

namespace service::http {

struct FileRangeBody {
  class value_type {
   public:
    value_type() = default;
    value_type(value_type&& o) noexcept : fd_(o.fd_), offset_(o.offset_), length_(o.length_) {
      o.fd_ = -1;
    }
    value_type& operator=(value_type&& o) noexcept;
    value_type(const value_type&) = delete;
    value_type& operator=(const value_type&) = delete;
    ~value_type();

    // Opens `path` for the range; false when it cannot be opened.
    bool open(const char* path, std::uint64_t offset, std::uint64_t length);
    std::uint64_t length() const { return length_; }

   private:
    friend struct FileRangeBody;
    int fd_ = -1;
    std::uint64_t offset_ = 0, length_ = 0;
  };

  static std::uint64_t size(const value_type& v) { return v.length(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body) {}
    void init(boost::beast::error_code& ec);
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec);

   private:
    const value_type& body_;
    std::uint64_t pos_ = 0, remain_ = 0;
    char buf_[64 * 1024];
  };
};

}  // namespace service::http
