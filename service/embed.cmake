# Writes OUT, a C++ source defining `const service::EmbeddedFile NAME[]` (name and text of each
# of FILES, in the given order) and `NAME_count`. Run as a build step: cmake -P embed.cmake.
set(body "#include <cstddef>\n#include \"service/embedded.h\"\nnamespace service {\nextern const EmbeddedFile ${NAME}[] = {\n")
set(count 0)
foreach(f ${FILES})
  file(READ ${f} text)
  get_filename_component(base ${f} NAME)
  string(APPEND body "  {\"${base}\", R\"~~~~(${text})~~~~\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
string(APPEND body "};\nextern const std::size_t ${NAME}_count = ${count};\n}  // namespace service\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
