#include "library/files/raw_file.h"

#include <cstring>

namespace {

// Points at the part after the last '/' ('/' is never a Shift-JIS trail byte).
const char* FilePart(const EString& path) {
  const char* text = path.c_str();
  const char* slash = std::strrchr(text, '/');
  return slash ? slash + 1 : text;
}

// Stores the full path name of `name` in `path`: first in 257 bytes, then once more in the
// size the system asks for.
bool StoreFullPath(const char* name, EString& path) {
  std::uint32_t capacity = 257;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!path.Resize(capacity)) return false;
    const std::uint32_t length = platform::GetFullPathName(name, path.Data(), capacity);
    if (length == 0) return false;
    if (length < capacity - 1) return path.Resize(length);
    capacity = length + 2;
  }
  return false;
}

}  // namespace

ERawFile::~ERawFile() { Close(); }

EslResult ERawFile::Open(const char* name, std::uint32_t openAttributes) {
  FileObjectLock hold(*this);
  Close();
  handle = platform::OpenFile(name, openAttributes);
  if (handle == platform::kInvalidFile) return EslGeneralError;
  if (!StoreFullPath(name, path)) {
    // Without a path the object could not be duplicated faithfully; treat as a failed open.
    Close();
    return EslGeneralError;
  }
  file_part = FilePart(path);
  attributes = openAttributes;
  position = 0;
  position_known = true;
  position_shared = false;
  return EslSuccess;
}

void ERawFile::Close() {
  FileObjectLock hold(*this);
  platform::CloseFile(handle);
  handle = platform::kInvalidFile;
  attributes = 0;
  path.Clear();
  file_part = nullptr;
  position_known = false;
}

ESLFileObject* ERawFile::Duplicate() {
  FileObjectLock hold(*this);
  if (handle == platform::kInvalidFile) return nullptr;
  auto* copy = new ERawFile;
  if (!copy) return nullptr;
  if (!copy->path.Assign(path.c_str(), path.Length())) {
    delete copy;
    return nullptr;
  }
  copy->handle = platform::DuplicateFile(handle);
  if (copy->handle == platform::kInvalidFile) {
    delete copy;
    return nullptr;
  }
  copy->file_part = copy->path.c_str() + (file_part - path.c_str());
  copy->attributes = attributes;
  position_shared = true;
  copy->position_shared = true;
  return copy;
}

std::uint32_t ERawFile::Read(void* buffer, std::uint32_t bytes) {
  FileObjectLock hold(*this);
  // The system moves the position by what it delivers, also before a failure.
  const std::uint32_t read = platform::ReadFile(handle, buffer, bytes);
  position += read;
  return read;
}

std::uint32_t ERawFile::Write(const void* buffer, std::uint32_t bytes) {
  FileObjectLock hold(*this);
  const std::uint32_t written = platform::WriteFile(handle, buffer, bytes);
  position += written;
  return written;
}

std::uint32_t ERawFile::GetLength() {
  FileObjectLock hold(*this);
  return static_cast<std::uint32_t>(platform::GetFileSize(handle));
}

std::uint32_t ERawFile::Seek(std::int32_t offset, SeekOrigin origin) {
  FileObjectLock hold(*this);
  const std::uint32_t reached =
      platform::SeekFile(handle, offset, static_cast<platform::FileSeekOrigin>(origin));
  // A failure leaves the position, but 0xFFFFFFFF may also be the low half of a real one.
  position = reached;
  position_known = reached != platform::kInvalidFilePosition;
  return reached;
}

std::uint32_t ERawFile::GetPosition() {
  FileObjectLock hold(*this);
  if (position_known && !position_shared) return position;
  const std::uint32_t reached = platform::SeekFile(handle, 0, platform::FileSeekOrigin::Current);
  position = reached;
  position_known = reached != platform::kInvalidFilePosition;
  return reached;
}

EslResult ERawFile::SetEndOfFile() {
  FileObjectLock hold(*this);
  return platform::SetEndOfFile(handle) ? EslSuccess : EslGeneralError;
}
