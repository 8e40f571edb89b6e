# Writes OUTPUT, the C++ table of the files ASSETS, each named by its path below DIRECTORY.
set(rows "")
foreach(asset IN LISTS ASSETS)
  file(RELATIVE_PATH name ${DIRECTORY} ${asset})
  file(READ ${asset} hex HEX)
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  string(APPEND rows "      {\"${name}\"sv, \"${escaped}\"sv},\n")
endforeach()

file(WRITE ${OUTPUT} "#include \"base/assets.h\"

std::span<const vx::Asset> vx::builtin_assets() {
  using namespace std::string_view_literals;
  static constexpr Asset kAssets[] = {
${rows}  };
  return kAssets;
}
")
