// The host's own standard input and output, set apart before the control loads: the descriptors
// move to close-on-exec copies that no child inherits, standard input becomes /dev/null and
// standard output the standard error. A setup program the control starts, or a plug-in that
// prints, can then neither read the host's input nor write into its answers.
//     HostChannel channel;                       // before the control is created
//     channel.Output() << answer << std::endl;   // or write to channel.out() directly
#pragma once

#include <ext/stdio_filebuf.h>

#include <istream>
#include <ostream>

namespace kvo::tool {

class HostChannel {
  public:
    // Throws std::runtime_error when the descriptors cannot be set apart.
    HostChannel();
    HostChannel(const HostChannel&) = delete;
    HostChannel& operator=(const HostChannel&) = delete;

    int in() const { return in_; }
    int out() const { return out_; }
    // Streams over in() and out(); use either a stream or its descriptor, not both.
    std::istream& Input() { return input_; }
    std::ostream& Output() { return output_; }

  private:
    static int TakeDescriptor(int fd);

    int in_;
    int out_;
    // The buffers own the descriptors and close them when the channel goes.
    __gnu_cxx::stdio_filebuf<char> in_buffer_;
    __gnu_cxx::stdio_filebuf<char> out_buffer_;
    std::istream input_;
    std::ostream output_;
};

}  // namespace kvo::tool
