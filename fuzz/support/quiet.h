// A fuzz target runs an input a million times: the project's log lines and console prints go
// to /dev/null, so that libFuzzer's report on standard error stays readable and no time goes to
// the terminal. Called from LLVMFuzzerInitialize: quiet.cpp's, unless a target defines its own.
#pragma once

namespace qv::fuzz {

void SilenceOutput();

}  // namespace qv::fuzz
