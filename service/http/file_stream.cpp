/*
 * Streams part of an open file as a response body: open() takes the descriptor and the range,
 * init() copies the range into the writer's own position, and get() reads it out in pieces of up
 * to 64 KiB.
 */
#include "service/http/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

namespace service::http {

FileRangeBody::value_type& FileRangeBody::value_type::operator=(value_type&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    offset_ = o.offset_;
    length_ = o.length_;
    o.fd_ = -1;
  }
  return *this;
}

FileRangeBody::value_type::~value_type() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileRangeBody::value_type::open(const char* path, std::uint64_t offset, std::uint64_t length) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Closed only once the new open has worked, so a failed open keeps the old file and range.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  offset_ = offset;
  length_ = length;
  return true;
}

void FileRangeBody::writer::init(boost::beast::error_code& ec) {
  ec = {};
  pos_ = body_.offset_;
  remain_ = body_.length_;
}

boost::optional<std::pair<FileRangeBody::writer::const_buffers_type, bool>>
FileRangeBody::writer::get(boost::beast::error_code& ec) {
  ec = {};
  if (remain_ == 0) return boost::none;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remain_, sizeof buf_));
  ssize_t n = ::pread(body_.fd_, buf_, want, static_cast<off_t>(pos_));
  if (n <= 0) {
    // The file shrank under us: the promised length can no longer be kept, so the connection ends.
    ec = boost::beast::http::error::partial_message;
    return boost::none;
  }
  pos_ += static_cast<std::uint64_t>(n);
  remain_ -= static_cast<std::uint64_t>(n);
  // The flag asks for another call: with full reads, 100 KiB goes out as 64 KiB with true, then 36
  // KiB with false.
  return std::make_pair(const_buffers_type(buf_, static_cast<std::size_t>(n)), remain_ > 0);
}

}  // namespace service::http
