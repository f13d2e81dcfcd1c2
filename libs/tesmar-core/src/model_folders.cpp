/*
 * Builds two paths: the app's folder inside a given known folder, and the model pack folder under
 * local data.
 */
#include "tesmar/model_folders.hpp"

namespace tesmar {

std::filesystem::path app_folder_in(const std::filesystem::path& known_folder) {
    return known_folder / APP_IDENTIFIER;
}

std::filesystem::path model_pack_folder(const std::filesystem::path& app_local_data_dir) {
    return app_local_data_dir / "models" / "tesmar";
}

}  // namespace tesmar
