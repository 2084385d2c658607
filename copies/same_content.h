// Whether two files hold the same bytes. Equal sizes and modification times say that a file was
// not edited since its copy was made, but a file system's clock may be coarser than two writes
// in a row, and anyone may set a file's time, so the bytes decide. Where the file system tells
// that both lie in the same blocks (one file, or a clone and the file it was cloned from, which a
// copy and its put-back are on a file system that clones), neither is read: those are the same
// bytes. Blocks that differ prove nothing (a copy that was written, not cloned), and the bytes are
// read then.
#ifndef TANDREL_COPIES_SAME_CONTENT_H
#define TANDREL_COPIES_SAME_CONTENT_H

namespace tandrel {

// False also when either cannot be read.
bool same_content(const char* a, const char* b);

} // namespace tandrel

#endif
