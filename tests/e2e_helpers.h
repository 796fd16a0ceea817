// What the end-to-end tests of the converter share besides the harness.
#ifndef ISOCONV_TESTS_E2E_HELPERS_H_
#define ISOCONV_TESTS_E2E_HELPERS_H_

#include "support/testing/files.h"
#include "tests/pty_harness.h"

namespace isoconv::e2e {

using testkit::Checksum;
using testkit::FileChecksum;
using testkit::FileContents;
using testkit::PutFile;
using testkit::TempDirectory;

}  // namespace isoconv::e2e

#endif  // ISOCONV_TESTS_E2E_HELPERS_H_
