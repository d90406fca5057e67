#pragma once
// Temporary folders for the unit tests, and PhysicsFS pointed at them.

#include <gtest/gtest.h>
#include <physfs.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Starts PhysicsFS unless an earlier test did.
inline ::testing::AssertionResult physfs_started()
{
    if (PHYSFS_isInit() || PHYSFS_init(nullptr)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "PHYSFS_init: " << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
}

// Makes a fresh folder <system temporary folder>/<prefix>-XXXXXX into *dir.
inline ::testing::AssertionResult make_temp_folder(const std::string &prefix, std::filesystem::path *dir)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return ::testing::AssertionFailure() << "mkdtemp failed for " << pattern;
    *dir = pattern;
    return ::testing::AssertionSuccess();
}

// Removes a folder made by make_temp_folder and all it holds; nothing when
// dir is empty.
inline void remove_temp_folder(const std::filesystem::path &dir)
{
    if (dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// Starts PhysicsFS, makes a fresh temporary folder into *dir and mounts it
// first in the search path.
inline ::testing::AssertionResult mount_temp_folder(const std::string &prefix, std::filesystem::path *dir)
{
    ::testing::AssertionResult ok = physfs_started();
    if (!ok) return ok;
    ok = make_temp_folder(prefix, dir);
    if (!ok) return ok;
    if (!PHYSFS_mount(dir->c_str(), nullptr, 0))
        return ::testing::AssertionFailure() << "PHYSFS_mount " << *dir << ": "
                                             << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    return ::testing::AssertionSuccess();
}

// Unmounts and removes a folder from mount_temp_folder; nothing when dir is
// empty.
inline void unmount_temp_folder(const std::filesystem::path &dir)
{
    if (dir.empty()) return;
    PHYSFS_unmount(dir.c_str());
    remove_temp_folder(dir);
}

// PhysicsFS's write folder as it was at save(), put back by restore().
struct saved_write_dir {
    bool had = false;
    std::string path;

    void save()
    {
        const char *previous = PHYSFS_getWriteDir();
        had = previous != nullptr;
        if (previous) path = previous;
    }
    void restore() const { PHYSFS_setWriteDir(had ? path.c_str() : nullptr); }
};

// The bytes of a file on the host, empty when it cannot be read.
inline std::string read_host_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes bytes to a file on the host, making the folders above it.
inline void write_host_file(const std::filesystem::path &path, const std::string &bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
