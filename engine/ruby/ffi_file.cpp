/*
 * Implements the methods of FFI::File: reading, stat'ing, hashing and listing files through the
 * virtual file system, writing and deleting on the host, and decoding images into pixel Arrays.
 * Reads clean each path with vfs_path_without_dots and go through PhysicsFS, so the game directory
 * and archives are searched. Writes and game_delete go to the host directories held by ffi_runtime
 * (game_dir or base_dir), so that record must be set before any of these methods runs.
 * ffi_file_register defines every method on the class it is given.
 */
#include "ruby/ffi_file.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <physfs.h>
#include <errno.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "core/vfs.h"
#include "platform/host_file.h"
#include "render/image.h"
#include "ruby/ffi.h"
#include "ruby/ruby_call.h"

// Modification time in PhysicsFS's whole seconds, or -1 when the cleaned path cannot be stat'ed.
mrb_value ffi_file_mtime(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    PHYSFS_Stat st;
    if (!vfs_stat(vfs_path_without_dots(path).c_str(), &st))
        return mrb_int_value(mrb, -1);
    return mrb_int_value(mrb, st.modtime);
}

// [size, modification time in nanoseconds, recent] where recent is true when
// the file changed less than two seconds ago by the host's clock (or has a
// time ahead of it); nil when the path cannot be stat'ed. Files on disk give
// the host's own sub-second time; files in an archive PhysicsFS's seconds.
mrb_value ffi_file_stamp(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    const std::string clean = vfs_path_without_dots(path);
    std::string source;
    PHYSFS_Stat st;
    // vfs_source_path turns the cleaned path into the name PhysicsFS knows; failing either step
    // gives nil rather than a partial stamp.
    if (!vfs_source_path(clean.c_str(), &source) || !PHYSFS_stat(source.c_str(), &st))
        return mrb_nil_value();
    int64_t size = st.filesize;
    int64_t nanoseconds = st.modtime * 1000000000LL;
    // The real dir is the mount holding the file; only when it is a directory on disk does the
    // host stat succeed and replace the archive's whole-second values.
    if (const char *real_dir = PHYSFS_getRealDir(source.c_str())) {
        struct stat host;
        if (stat((std::string(real_dir) + "/" + clean).c_str(), &host) == 0) {
            size = host.st_size;
            nanoseconds = (int64_t)host.st_mtim.tv_sec * 1000000000LL + host.st_mtim.tv_nsec;
        }
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t now_ns = (int64_t)now.tv_sec * 1000000000LL + now.tv_nsec;
    // A time ahead of the clock gives a negative difference, so it counts as recent; a change 1.5
    // s ago gives 1500000000 < 2000000000, also true.
    mrb_value result[3] = {mrb_int_value(mrb, size), mrb_int_value(mrb, nanoseconds),
                           mrb_bool_value(now_ns - nanoseconds < 2000000000LL)};
    return mrb_ary_new_from_values(mrb, 3, result);
}

// A 62-bit FNV-1a hash of the file's bytes; nil when it cannot be read.
mrb_value ffi_file_checksum(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    size_t length = 0;
    char *data = vfs_read_file(vfs_path_without_dots(path).c_str(), &length);
    if (!data)
        return mrb_nil_value();
    // Standard 64-bit FNV-1a offset basis and prime: each byte is XORed in, then the hash is
    // multiplied.
    uint64_t hash = 14695981039346656037ULL;
    for (size_t i = 0; i < length; i++)
        hash = (hash ^ (unsigned char)data[i]) * 1099511628211ULL;
    SDL_free(data);
    // Dropping the two low bits leaves a non-negative value that fits a signed Integer.
    return mrb_int_value(mrb, (mrb_int)(hash >> 2));
}

mrb_value ffi_file_path_exists(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    return mrb_bool_value(vfs_exists(vfs_path_without_dots(path).c_str()));
}

mrb_value ffi_file_read(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    // The cleaned string is kept in a local so path, which points into it, stays valid while the
    // file is read.
    const std::string clean = vfs_path_without_dots(path);
    path = clean.c_str();
    size_t length = 0;
    char *data = vfs_read_file(path, &length);
    if (!data)
        return mrb_nil_value();
    // Built with the length given, so bytes after an embedded NUL are kept.
    mrb_value s = mrb_str_new(mrb, data, (mrb_int)length);
    SDL_free(data);
    return s;
}

// Developer files the framework wrote with write_root, read from the base
// directory itself: the game directory, searched first, may hold files of
// the same names.
mrb_value ffi_file_read_root(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    std::string data;
    if (!host_read_file(ffi_runtime->base_dir, path, &data))
        return mrb_nil_value();
    return mrb_str_new(mrb, data.data(), (mrb_int)data.size());
}

// Shared body of the four writers: "zs" takes a path and a String as pointer and length; the
// result is true or false as host_save_file reports, with no exception.
static mrb_value save(mrb_state *mrb, bool append, const char *directory)
{
    const char *path;
    const char *data;
    mrb_int length;
    mrb_get_args(mrb, "zs", &path, &data, &length);
    return mrb_bool_value(host_save_file(append, directory, path, data, (size_t)length));
}

mrb_value ffi_file_write(mrb_state *mrb, mrb_value)
{
    return save(mrb, false, ffi_runtime->game_dir);
}

mrb_value ffi_file_append(mrb_state *mrb, mrb_value)
{
    return save(mrb, true, ffi_runtime->game_dir);
}

mrb_value ffi_file_write_root(mrb_state *mrb, mrb_value)
{
    return save(mrb, false, ffi_runtime->base_dir);
}

mrb_value ffi_file_append_root(mrb_state *mrb, mrb_value)
{
    return save(mrb, true, ffi_runtime->base_dir);
}

mrb_value ffi_file_get_base_dir(mrb_state *mrb, mrb_value)
{
    // An unset directory reads as an empty String rather than nil.
    return mrb_str_new_cstr(mrb, ffi_runtime->base_dir ? ffi_runtime->base_dir : "");
}

mrb_value ffi_file_get_game_dir(mrb_state *mrb, mrb_value)
{
    return mrb_str_new_cstr(mrb, ffi_runtime->game_dir ? ffi_runtime->game_dir : "");
}

namespace {
// Carries the decoded buffer and pixel count into the protected block, which takes one untyped
// pointer.
struct decoded_image {
    const uint8_t *pixels;
    mrb_int count;
};
}

mrb_value ffi_file_load_image(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    int32_t width = 0;
    int32_t height = 0;
    uint8_t *pixels = image_load(path, &width, &height);
    if (!pixels)
        return mrb_nil_value();
    // A decoder result with no area is freed and answered like a failed load.
    if (width <= 0 || height <= 0) {
        image_free(pixels);
        return mrb_nil_value();
    }
    // The product is taken in 64 bits so that two large int32 sides do not overflow before the
    // cast.
    decoded_image image = {pixels, (mrb_int)((int64_t)width * height)};
    mrb_value list;
    // Built under protection so the decoded buffer is freed even when the
    // Array cannot be had (too big, out of memory); the error is raised after.
    bool raised = ruby_protect(mrb, [](mrb_state *m, void *data) -> mrb_value {
        const decoded_image *d = (const decoded_image *)data;
        mrb_value a = mrb_ary_new_capa(m, d->count);
        for (mrb_int i = 0; i < d->count; i++) {
            // Four bytes per pixel; for bytes 0x10, 0x20, 0x30, 0xFF the word is 0xFF302010.
            const uint8_t *p = d->pixels + i * 4;
            // The four bytes R, G, B, A as one little-endian word.
            uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
            mrb_ary_push(m, a, mrb_int_value(m, (mrb_int)v));
        }
        return a;
    }, &image, &list);
    image_free(pixels);
    // The pending exception is taken off the interpreter before being raised again, so it is
    // raised once the buffer is already freed.
    if (raised) {
        mrb_value exc = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        mrb_exc_raise(mrb, exc);
    }
    // The result is [pixels, width, height], with one Integer per pixel in row order as the
    // decoder gave them.
    mrb_value result[3] = {list, mrb_int_value(mrb, width), mrb_int_value(mrb, height)};
    return mrb_ary_new_from_values(mrb, 3, result);
}

mrb_value ffi_file_list(mrb_state *mrb, mrb_value)
{
    const char *dir;
    mrb_get_args(mrb, "z", &dir);
    const std::string clean = vfs_path_without_dots(dir);
    dir = clean.c_str();
    mrb_value result = mrb_ary_new(mrb);
    char **names = PHYSFS_enumerateFiles(dir);
    // A missing or unreadable directory gives an empty Array, not nil.
    if (!names)
        return result;
    for (char **n = names; *n; n++)
        mrb_ary_push(mrb, result, mrb_str_new_cstr(mrb, *n));
    PHYSFS_freeList(names);
    return result;
}

// Indexed by PhysicsFS error code minus one, for codes 1 to 29 in the library's enumeration order.
static const char *const physfs_error_names[] = {
    "PHYSFS_ERR_OTHER_ERROR", "PHYSFS_ERR_OUT_OF_MEMORY", "PHYSFS_ERR_NOT_INITIALIZED",
    "PHYSFS_ERR_IS_INITIALIZED", "PHYSFS_ERR_ARGV0_IS_NULL", "PHYSFS_ERR_UNSUPPORTED",
    "PHYSFS_ERR_PAST_EOF", "PHYSFS_ERR_FILES_STILL_OPEN", "PHYSFS_ERR_INVALID_ARGUMENT",
    "PHYSFS_ERR_NOT_MOUNTED", "PHYSFS_ERR_NOT_FOUND", "PHYSFS_ERR_SYMLINK_FORBIDDEN",
    "PHYSFS_ERR_NO_WRITE_DIR", "PHYSFS_ERR_OPEN_FOR_READING", "PHYSFS_ERR_OPEN_FOR_WRITING",
    "PHYSFS_ERR_NOT_A_FILE", "PHYSFS_ERR_READ_ONLY", "PHYSFS_ERR_CORRUPT",
    "PHYSFS_ERR_SYMLINK_LOOP", "PHYSFS_ERR_IO", "PHYSFS_ERR_PERMISSION",
    "PHYSFS_ERR_NO_SPACE", "PHYSFS_ERR_BAD_FILENAME", "PHYSFS_ERR_BUSY",
    "PHYSFS_ERR_DIR_NOT_EMPTY", "PHYSFS_ERR_OS_ERROR", "PHYSFS_ERR_DUPLICATE",
    "PHYSFS_ERR_BAD_PASSWORD", "PHYSFS_ERR_APP_CALLBACK",
};

mrb_value ffi_file_delete(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    // Raising jumps past destructors: the cleaned path must be gone by then.
    if (PHYSFS_delete(vfs_path_without_dots(path).c_str()))
        return mrb_nil_value();
    // Fetching the code also clears it, so a later failure reports its own.
    int code = (int)PHYSFS_getLastErrorCode();
    // A code outside the table, including zero, falls through to the generic message; mrb_raisef
    // does not return.
    if (code >= 1 && code <= 29)
        mrb_raisef(mrb, E_RUNTIME_ERROR, "Error occurred in delete_file: %s", physfs_error_names[code - 1]);
    mrb_raise(mrb, E_RUNTIME_ERROR, "Unknown error occurred in delete_file.");
    return mrb_nil_value();
}

// The PhysicsFS code a failed host delete stands for, so both deletes raise
// the same texts.
static int physfs_code_of_errno(int error)
{
    // Each result lies within the name table's range, so the caller can index it without a check.
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return PHYSFS_ERR_NOT_FOUND;
    case EACCES:
    case EPERM:
        return PHYSFS_ERR_PERMISSION;
    case EROFS:
        return PHYSFS_ERR_READ_ONLY;
    case ENOTEMPTY:
    // Both codes are grouped with a non-empty directory, the message a failed directory removal
    // gives.
    case EEXIST:
        return PHYSFS_ERR_DIR_NOT_EMPTY;
    case EBUSY:
        return PHYSFS_ERR_BUSY;
    case ELOOP:
        return PHYSFS_ERR_SYMLINK_LOOP;
    case EIO:
        return PHYSFS_ERR_IO;
    case EINVAL:
    case ENAMETOOLONG:
        return PHYSFS_ERR_BAD_FILENAME;
    default:
        return PHYSFS_ERR_OS_ERROR;
    }
}

// Deletes below the game directory on the host, where `write` writes: the
// game directory need not lie inside the write directory.
mrb_value ffi_file_game_delete(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    // host_delete_file answers 0 on success and otherwise an errno value, which is turned into a
    // PhysicsFS name.
    const int error = host_delete_file(ffi_runtime->game_dir, path);
    if (error == 0)
        return mrb_nil_value();
    mrb_raisef(mrb, E_RUNTIME_ERROR, "Error occurred in delete_file: %s",
               physfs_error_names[physfs_code_of_errno(error) - 1]);
    return mrb_nil_value();
}

mrb_value ffi_file_stat(mrb_state *mrb, mrb_value)
{
    // Taken as a plain object so a non-String raises TypeError here, and the original String goes
    // into the Hash untouched.
    mrb_value path;
    mrb_get_args(mrb, "o", &path);
    if (!mrb_string_p(path))
        mrb_raise(mrb, E_TYPE_ERROR, "path must be a String");
    PHYSFS_Stat st;
    if (!vfs_stat(vfs_path_without_dots(mrb_string_cstr(mrb, path)).c_str(), &st))
        return mrb_nil_value();
    // The Hash comes from calling new on the runtime's hash class when one is set, else on Hash; a
    // result that is not a Hash gives nil.
    mrb_value h = mrb_funcall(mrb, mrb_obj_value(ffi_runtime->hash_class ? ffi_runtime->hash_class : mrb->hash_class), "new", 0);
    if (!mrb_hash_p(h))
        return mrb_nil_value();
    static const char *const types[] = {"regular", "directory", "symlink", "other"};
    // PhysicsFS file types 0 to 3 name regular, directory, symlink and other; any other value
    // counts as other, so type 1 gives :directory.
    int t = st.filetype >= 0 && st.filetype <= 3 ? (int)st.filetype : 3;
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "path")), path);
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "file_size")), mrb_int_value(mrb, st.filesize));
    // The three times are PhysicsFS's values in seconds, unlike stamp's nanoseconds.
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "mod_time")), mrb_int_value(mrb, st.modtime));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "create_time")), mrb_int_value(mrb, st.createtime));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "access_time")), mrb_int_value(mrb, st.accesstime));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "readonly")), mrb_bool_value(st.readonly == 1));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "file_type")),
                 mrb_symbol_value(mrb_intern_cstr(mrb, types[t])));
    return h;
}

// Every method is declared as taking arguments, so argument counts are checked only by each
// method's own mrb_get_args format.
void ffi_file_register(mrb_state *mrb, struct RClass *cls)
{
    ffi_define_method(mrb, cls, "mtime", ffi_file_mtime, true);
    ffi_define_method(mrb, cls, "path_exists", ffi_file_path_exists, true);
    ffi_define_method(mrb, cls, "stamp", ffi_file_stamp, true);
    ffi_define_method(mrb, cls, "checksum", ffi_file_checksum, true);
    ffi_define_method(mrb, cls, "read", ffi_file_read, true);
    ffi_define_method(mrb, cls, "write", ffi_file_write, true);
    ffi_define_method(mrb, cls, "append", ffi_file_append, true);
    ffi_define_method(mrb, cls, "write_root", ffi_file_write_root, true);
    ffi_define_method(mrb, cls, "append_root", ffi_file_append_root, true);
    ffi_define_method(mrb, cls, "get_base_dir", ffi_file_get_base_dir, true);
    ffi_define_method(mrb, cls, "get_game_dir", ffi_file_get_game_dir, true);
    ffi_define_method(mrb, cls, "load_image", ffi_file_load_image, true);
    ffi_define_method(mrb, cls, "list", ffi_file_list, true);
    ffi_define_method(mrb, cls, "delete", ffi_file_delete, true);
    ffi_define_method(mrb, cls, "stat", ffi_file_stat, true);
    ffi_define_method(mrb, cls, "game_delete", ffi_file_game_delete, true);
    ffi_define_method(mrb, cls, "read_root", ffi_file_read_root, true);
}
