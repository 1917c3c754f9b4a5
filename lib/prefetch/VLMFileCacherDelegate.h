#pragma once
// What a VLMFileCacherOperation tells the manager that queued it, on the operation's worker thread.

#include "vlm/VLMError.h"

class VLMFileCacherOperation;

class VLMFileCacherDelegate {
  public:
    virtual ~VLMFileCacherDelegate() = default;
    // The file is stored under the creative's folder.
    virtual void operationDidFinishCachingFile(VLMFileCacherOperation& operation) = 0;
    // The file could not be fetched or stored (domain kVLMFileCachingErrorDomain).
    virtual void operationDidFailCachingFileWithError(VLMFileCacherOperation& operation,
                                                      const VLMError& error) = 0;
};
