#pragma once

namespace platform {

// Called first by every program and test binary, before any thread starts: ignores SIGPIPE (a
// closed pipe becomes a write error the caller handles) and switches ONNX Runtime's own telemetry
// off (ORT_DISABLE_TELEMETRY=1), which would otherwise write under the home folder and send data.
void prepare_process();

}  // namespace platform
