// Whether two files hold the same bytes. Equal sizes and modification times say that a file was
// not edited since its copy was made, but a file system's clock may be coarser than two writes
// in a row, so the bytes decide.
#ifndef TANDREL_COPIES_SAME_CONTENT_H
#define TANDREL_COPIES_SAME_CONTENT_H

namespace tandrel {

// False also when either cannot be read.
bool same_content(const char* a, const char* b);

} // namespace tandrel

#endif
