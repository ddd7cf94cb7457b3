// Finds and loads the FFmpeg reader module the first time a file needs it.
#include <dlfcn.h>
#include <unistd.h>

#include <vector>

#include "common/tool_error.h"
#include "sound/ffmpeg_read.h"

namespace gridwave::tools {

namespace {

FfmpegOpener given_opener = nullptr;

// The folder of the running program.
std::string program_folder() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return ".";
  std::string folder(path.data(), static_cast<std::size_t>(length));
  return folder.substr(0, folder.find_last_of('/'));
}

struct Module {
  FfmpegOpener opener = nullptr;
  std::string failure;  // why it did not load
};

// Installed, the module sits in the library folder's gridwave/ (its path
// from the programs' folder is fixed when building); in the build tree,
// beside the programs.
Module load_module() {
  const std::string folder = program_folder();
  Module module;
  for (const std::string& candidate : {folder + "/" GRIDWAVE_MODULE_FOLDER "/gridwave-ffmpeg-reader.so",
                                       folder + "/gridwave-ffmpeg-reader.so"}) {
    if (access(candidate.c_str(), R_OK) != 0) continue;
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      module.failure = dlerror();
      return module;
    }
    module.opener = reinterpret_cast<FfmpegOpener>(dlsym(handle, kFfmpegOpenerSymbol));
    if (module.opener == nullptr) module.failure = candidate + " has no " + kFfmpegOpenerSymbol;
    return module;
  }
  module.failure = "gridwave-ffmpeg-reader.so is in neither " + folder + "/" GRIDWAVE_MODULE_FOLDER " nor " + folder;
  return module;
}

}  // namespace

void use_ffmpeg_opener(FfmpegOpener opener) { given_opener = opener; }

std::unique_ptr<SoundSource> open_with_ffmpeg(const std::string& path, const std::string& name) {
  FfmpegOpener opener = given_opener;
  if (opener == nullptr) {
    static const Module module = load_module();  // (loaded once, by whichever thread comes first)
    if (module.opener == nullptr)
      throw ToolError("cannot try FFmpeg's decoders on " + quoted(name) + ": its reader did not load (" + module.failure + ")");
    opener = module.opener;
  }
  return std::unique_ptr<SoundSource>(opener(path.c_str(), name.c_str()));
}

}  // namespace gridwave::tools
