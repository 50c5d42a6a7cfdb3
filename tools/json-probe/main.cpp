// json-probe: reads all of standard input as one JSON text and prints the value as the project's
// writer writes it (keys in ascending byte order), or the reader's error.
//
//   json-probe [--strict | --lenient] [--pretty] < file
//
// --strict (the default) refuses a key given twice in one object; --lenient keeps its last value.
// Exit status: 0 with the value and a newline on standard output, 1 with the error and a newline on
// standard output, 2 on a usage error.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "common/json/reader.h"
#include "common/json/writer.h"

namespace {

constexpr std::string_view kUsage = "usage: json-probe [--strict | --lenient] [--pretty] < file\n";

int usage(std::string_view problem) {
  std::cerr << "json-probe: " << problem << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool pretty = false;
  bool strict_given = false;
  bool lenient_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--strict")
      strict_given = true;
    else if (arg == "--lenient")
      lenient_given = true;
    else if (arg == "--pretty")
      pretty = true;
    else
      return usage("unknown argument: " + std::string(arg));
  }
  if (strict_given && lenient_given) return usage("--strict and --lenient exclude each other");

  const std::string text((std::istreambuf_iterator<char>(std::cin)),
                         std::istreambuf_iterator<char>());
  const auto value =
      json::parse(text, lenient_given ? json::Duplicates::LastWins : json::Duplicates::Reject);
  if (!value) {
    std::cout << value.error().message() << "\n";
    return 1;
  }
  const auto written = pretty ? json::write_pretty(*value) : json::write_compact(*value);
  if (!written) {  // the reader only yields valid UTF-8, so this is not expected
    std::cout << written.error() << "\n";
    return 1;
  }
  std::cout << *written << "\n";
  return 0;
}
