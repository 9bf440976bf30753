// GenFileName, the paths of numbered files from a printf-style template (img%03d.png), and
// fileExists, whether the file system has anything at a path.
#ifndef IMBRIX_GENFILENAME_H
#define IMBRIX_GENFILENAME_H

#include <boost/format.hpp>
#include <string>

// Names the files of a numbered sequence: number n is directory + "/" + the template filled
// with n + start. The template follows Boost.Format: printf-style directives (%d, %03d, %5d)
// or positional ones (%1%). A template Boost.Format cannot parse throws its bad_format_string
// from the constructor; asking a template without a directive for a path throws its
// too_many_args. Not for use from two threads at once (formatting changes the formatter).
class GenFileName {
 public:
  // Template "%d", empty directory, start 0: number 0 is "/0".
  GenFileName();
  // Writes "attempt to create GenFileName with no format string in it!" on the error stream
  // when formatTemplate holds no '%'; the object is built all the same.
  GenFileName(std::string directory, std::string formatTemplate, int start);
  GenFileName(const GenFileName& other) = default;
  GenFileName& operator=(const GenFileName& other) = default;

  // Replaces directory and template and rebuilds the formatter; the start stays. No '%' check.
  void setFormatTemplate(const char* directory, const char* formatTemplate);
  // The path of number n.
  std::string operator[](int n) const;
  // Whether something exists at the path of number n.
  bool exists(int n) const;

 private:
  mutable boost::format formatter;
  std::string directory;
  std::string formatTemplate;
  int startIndex;
};

// True when the file system reports status for path (a file or a directory is there); false
// otherwise, also when the status cannot be read.
bool fileExists(const std::string& path);

#endif
