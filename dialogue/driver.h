// The conversion driver: the whole visible life of the program, from the
// title block and the file-name prompt through the counting pass and the
// conversion pass to the final message.
#ifndef ISOCONV_DIALOGUE_DRIVER_H_
#define ISOCONV_DIALOGUE_DRIVER_H_

namespace isoconv {

// Runs the converter. Never returns: it ends through EndProgram after the
// final message or a break request, and after a failure the error trap
// brings it back to the prompt.
[[noreturn]] void RunConverter();

}  // namespace isoconv

#endif  // ISOCONV_DIALOGUE_DRIVER_H_
