// The numbered pictures of a set (OUT-0001.png, OUT-0002.png, ...), one output as a PDF is.
//
// They are written into a temporary folder beside their names and put in place all together
// once the set is complete, in place of the earlier set: a run that fails or is stopped leaves
// the earlier pictures as they were and none of its own.
#pragma once

#include <cstdint>
#include <string>

namespace lptview {

class OutputFile;

class PictureSet {
 public:
  // `out` is the output as named; the pictures are its stem's. Throws std::runtime_error
  // ("cannot write OUT: why") when the folder cannot be made.
  explicit PictureSet(const std::string& out);
  ~PictureSet();  // without a putInPlace..., the folder goes with what it holds
  PictureSet(const PictureSet&) = delete;
  PictureSet& operator=(const PictureSet&) = delete;

  std::string numberedPath(std::int64_t number) const;
  // From any thread. Throws std::runtime_error ("cannot write OUT-0003.png: why").
  void save(std::int64_t number, const std::string& picture);
  // Pictures 1 to `count`, saved, take their names; the earlier output's other pictures (those
  // numbered on from count + 1, and OUT itself) are removed.
  void putInPlace(std::int64_t count);
  // The output is OUT alone, written to `single` and put in place here: the earlier set is
  // removed with it.
  void putSingleInPlace(OutputFile& single);

 private:
  void removeNumberedFrom(std::int64_t number) const;
  void finishWithFolder();

  std::string out_;
  std::string stem_;
  std::string folder_;  // the temporary one; empty once done with
};

}  // namespace lptview
