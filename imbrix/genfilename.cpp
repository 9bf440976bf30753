// GenFileName, the paths of numbered files from a printf-style template, and fileExists.
// The template is formatted with Boost.Format; existence is asked of Boost.Filesystem.
#include "genfilename.h"

#include <boost/filesystem.hpp>
#include <iostream>
#include <utility>

GenFileName::GenFileName() : formatter("%d"), directory(), formatTemplate("%d"), startIndex(0) {}

GenFileName::GenFileName(std::string directoryName, std::string templateText, int start)
    : formatter(templateText),
      directory(std::move(directoryName)),
      formatTemplate(std::move(templateText)),
      startIndex(start) {
  if (formatTemplate.find('%') == std::string::npos) {
    std::cerr << "attempt to create GenFileName with no format string in it!" << std::endl;
  }
}

void GenFileName::setFormatTemplate(const char* directoryName, const char* templateText) {
  directory = directoryName ? directoryName : "";
  formatTemplate = templateText ? templateText : "";
  formatter = boost::format(formatTemplate);
}

std::string GenFileName::operator[](int n) const {
  formatter.clear();
  // The sum is taken in 64 bits: numbers near the ends of int still name their own files.
  formatter % (static_cast<long long>(n) + startIndex);
  return directory + "/" + formatter.str();
}

bool GenFileName::exists(int n) const {
  return fileExists((*this)[n]);
}

bool fileExists(const std::string& path) {
  boost::system::error_code error;
  boost::filesystem::file_status status = boost::filesystem::status(path, error);
  return !error && boost::filesystem::exists(status);
}
