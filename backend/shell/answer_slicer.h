#pragma once
// Turns a bridge answer into the script calls that hand it to the page. The answer's text comes
// from the API server and is never trusted as script: every call carries it only inside a string
// literal, and the page parses it with JSON.parse. A small envelope goes whole as one
// resolve({"id":N,"text":'<envelope>'}) call; a large one is cut between the elements of its
// `data` array into part({"id":N,"text":'[<elements>]'}) calls of about slice_bytes each, so that
// no single script conversion holds the GTK main loop for long, then
// end({"id":N,"text":'<envelope with data []>'}).
//
// The one-object argument lets the engine read a call as data (its JSONP path) rather than
// compile it, and the single quotes spare the escaping of every quote of the JSON text: together
// they halve the page's time to take in a large list.
//
// The calls are made one at a time by Next, each escaped only when it is about to go out, so a
// large answer is held once plus one call, never twice.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::shell {

class AnswerSlicer {
 public:
  static constexpr std::size_t kDefaultSliceBytes = 1 << 20;

  // Finds the cuts (on the calling thread, a worker's: it reads the whole answer).
  AnswerSlicer(std::uint64_t id, std::string envelope, std::size_t slice_bytes = kDefaultSliceBytes);

  // How many calls the answer takes in all, and whether all of them have been made.
  std::size_t Calls() const { return parts_.empty() ? 1 : parts_.size() + 1; }
  bool Done() const { return next_ >= Calls(); }
  // The next call; the last one settles the page's promise. Empty once Done.
  std::string Next();

  static std::string Reject(std::uint64_t id, std::string_view error);
  // Appends text as the inside of a single-quoted script string literal. Invalid UTF-8 becomes
  // U+FFFD: the web view's script engine cannot take it at all.
  static void AppendLiteral(std::string& out, std::string_view text);

 private:
  void findCuts(std::size_t slice_bytes);
  std::string call(std::string_view name, std::size_t size_hint) const;

  std::uint64_t id_;
  std::string envelope_;
  // Byte ranges of the envelope, each one or more whole elements of `data`, in order; empty
  // when the envelope goes whole.
  std::vector<std::pair<std::size_t, std::size_t>> parts_;
  std::size_t data_begin_ = 0;  // the `data` array, brackets included
  std::size_t data_end_ = 0;
  std::size_t next_ = 0;
};

}  // namespace tavrin::shell
