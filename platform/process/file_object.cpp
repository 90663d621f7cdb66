/*
 * Closes the descriptor when the object is deleted, as Unregister does.
 */
#include "process/file_object.h"

#include <unistd.h>

namespace platform::process {

FileObject::~FileObject() {
    close(fd);
}

}  // namespace platform::process
