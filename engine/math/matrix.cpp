/*
 * Builds and combines vectors and matrices for the MatrixFunctions module, all stored as Hashes of
 * the runtime's cached classes. A vector keeps its components under the Symbols x, y, z, w. A
 * matrix keeps its rows, each a vector of the same size, under the Integer keys 0 to n - 1. Each
 * function classifies its arguments with kind_of, reads them into 32-bit float arrays through
 * read_vec or read_mat, computes natively and writes results into objects made by make_object.
 * matrix_register must run first: it sets the runtime pointer, the component symbols and the Hash
 * methods that make_object compares against.
 */
#include "math/matrix.h"

#include <math.h>
#include <string.h>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>

#include "math/geometry.h"
#include "ruby/ruby_call.h"

// Kept for the functions below; set once at registration.
static engine_runtime_record *matrix_runtime = nullptr;

namespace {

// Component keys in index order (x, y, z, w); a size-n vector uses only the first n of them.
mrb_sym comp_sym[4];
// Interned at registration so that make_object can look up new and initialize without interning on
// every call.
mrb_sym new_sym, initialize_sym;

// KIND_NONE covers numbers, plain Hashes and every other object.
enum matrix_kind { KIND_NONE, KIND_VEC, KIND_MAT };

// Result of kind_of; for KIND_NONE, n is 0 and cls is nullptr.
struct kind_info {
    matrix_kind kind;
    int n;               // 2, 3 or 4
    struct RClass *cls;  // the cached class
};

// Any n other than 2 or 3 maps to the Vec4 class; callers pass only 2 to 4.
struct RClass *vec_class(int n)
{
    return n == 2 ? matrix_runtime->vec2_class : n == 3 ? matrix_runtime->vec3_class : matrix_runtime->vec4_class;
}

struct RClass *mat_class(int n)
{
    return n == 2 ? matrix_runtime->mat2_class : n == 3 ? matrix_runtime->mat3_class : matrix_runtime->mat4_class;
}

// The kind test against the six cached classes (subclasses count; a plain
// Hash never does).
kind_info kind_of(mrb_state *mrb, mrb_value v)
{
    // Every cached class is stored as a Hash, so a non-Hash is rejected before any class lookup.
    if (!mrb_hash_p(v)) return {KIND_NONE, 0, nullptr};
    struct RClass *c = mrb_obj_class(mrb, v);
    // Without this check, a plain Hash would be tested against all six classes for nothing.
    if (c == mrb->hash_class) return {KIND_NONE, 0, nullptr};
    // Exact class matches are cheap pointer compares. The second loop catches subclasses and
    // reports the cached base class, not the subclass.
    for (int n = 2; n <= 4; n++) {
        if (c == vec_class(n)) return {KIND_VEC, n, c};
        if (c == mat_class(n)) return {KIND_MAT, n, c};
    }
    for (int n = 2; n <= 4; n++) {
        if (ruby_kind_of(mrb, v, vec_class(n))) return {KIND_VEC, n, vec_class(n)};
        if (ruby_kind_of(mrb, v, mat_class(n))) return {KIND_MAT, n, mat_class(n)};
    }
    return {KIND_NONE, 0, nullptr};
}

// Goes through mrb_hash_get, so a missing key gets the Hash's default; anything that is not a
// number reads as 0.0.
float component(mrb_state *mrb, mrb_value h, int i)
{
    float f;
    return geometry_number(mrb_hash_get(mrb, h, mrb_symbol_value(comp_sym[i])), &f) ? f : 0.0f;
}

// State that scan_entry updates during mrb_hash_foreach.
struct vec_scan {
    int n;
    unsigned found;  // bit i: component i seen
    float *out;
};

// Returns 0 so the walk goes on. Non-Symbol keys and components past n are ignored: with n = 2, an
// entry z: 5 changes nothing.
int scan_entry(mrb_state *, mrb_value key, mrb_value val, void *data)
{
    vec_scan *s = (vec_scan *)data;
    if (!mrb_symbol_p(key)) return 0;
    mrb_sym k = mrb_symbol(key);
    for (int i = 0; i < s->n; i++) {
        if (k != comp_sym[i]) continue;
        if (!geometry_number(val, &s->out[i])) s->out[i] = 0.0f;
        s->found |= 1u << i;
        break;
    }
    return 0;
}

// One walk over the entries instead of a lookup per component; a component
// with no entry is looked up, so the Hash's default still answers for it.
void read_vec(mrb_state *mrb, mrb_value v, int n, float out[4])
{
    // Example: {x: 1, y: "a"} with n = 2 gives out = {1, 0} with both bits set, so no lookups
    // follow.
    vec_scan s = {n, 0, out};
    mrb_hash_foreach(mrb, mrb_hash_ptr(v), scan_entry, &s);
    for (int i = 0; i < n; i++)
        if (!(s.found & (1u << i))) out[i] = component(mrb, v, i);
}

// A row that is not a Hash reads as zeros.
void read_mat(mrb_state *mrb, mrb_value m, int n, float out[4][4])
{
    // Rows are found under Integer keys, not Symbols.
    for (int r = 0; r < n; r++) {
        mrb_value row = mrb_hash_get(mrb, m, mrb_fixnum_value(r));
        if (mrb_hash_p(row))
            read_vec(mrb, row, n, out[r]);
        else
            for (int c = 0; c < n; c++) out[r][c] = 0.0f;
    }
}

// Hash.new and Hash#initialize as they were at registration.
mrb_method_t hash_new_method, hash_initialize_method;

// mrb_method_search_vm takes the class by pointer; it gets the address of this parameter, so the
// caller's class is never changed.
mrb_method_t method_of(mrb_state *mrb, struct RClass *cls, mrb_sym name)
{
    return mrb_method_search_vm(mrb, &cls, name);
}

// Compares the method records byte for byte, so only the very same method entry counts as equal.
bool same_method(mrb_method_t a, mrb_method_t b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// A new empty object of cls with room for n entries: sent new, unless new
// and initialize are Hash's own, when the Hash is made directly (nothing
// observable differs).
mrb_value make_object(mrb_state *mrb, struct RClass *cls, int n)
{
    // The classes are cached after start-up; a framework without them has
    // no vectors to make.
    if (!cls) mrb_raise(mrb, E_NAME_ERROR, "the vector and matrix classes are missing");
    // initialize is searched on the class and new on its singleton class (cls->c). If either was
    // redefined, new is sent so that Ruby code runs.
    if (same_method(method_of(mrb, cls, initialize_sym), hash_initialize_method) &&
        same_method(method_of(mrb, cls->c, new_sym), hash_new_method)) {
        mrb_value h = mrb_hash_new_capa(mrb, n);
        // Setting the class pointer turns the Hash into an instance of cls without running
        // initialize.
        mrb_obj_ptr(h)->c = cls;
        return h;
    }
    return ruby_new_hash(mrb, cls);
}

// Always stores Floats, even when the input components were Integers.
void store_float_components(mrb_state *mrb, mrb_value h, int n, const float *values)
{
    for (int i = 0; i < n; i++)
        mrb_hash_set(mrb, h, mrb_symbol_value(comp_sym[i]), mrb_float_value(mrb, (mrb_float)values[i]));
}

// Makes the object before storing anything, so an exception raised by new leaves nothing half
// filled.
mrb_value new_vec(mrb_state *mrb, int n, const float *values)
{
    mrb_value v = make_object(mrb, vec_class(n), n);
    store_float_components(mrb, v, n, values);
    return v;
}

// The matrix first, then its rows in order, each filled, then the rows
// stored under 0 to n - 1.
mrb_value new_mat(mrb_state *mrb, int n, const float values[4][4])
{
    // Making every object before storing any value keeps each row free of Ruby activity while it
    // is filled.
    mrb_value m = make_object(mrb, mat_class(n), n);
    mrb_value rows[4];
    for (int r = 0; r < n; r++) rows[r] = make_object(mrb, vec_class(n), n);
    for (int r = 0; r < n; r++) store_float_components(mrb, rows[r], n, values[r]);
    for (int r = 0; r < n; r++) mrb_hash_set(mrb, m, mrb_fixnum_value(r), rows[r]);
    return m;
}

// Fills an existing accumulator (made by new_vec / new_mat) in place.
void fill_mat(mrb_state *mrb, mrb_value m, int n, const float values[4][4])
{
    // Finds each row under its index and overwrites its components, so m must already hold rows 0
    // to n - 1, as new_mat leaves it.
    for (int r = 0; r < n; r++) store_float_components(mrb, mrb_hash_get(mrb, m, mrb_fixnum_value(r)), n, values[r]);
}

mrb_value float_value(mrb_state *mrb, float f)
{
    return mrb_float_value(mrb, (mrb_float)f);
}

bool is_number(mrb_value v)
{
    return mrb_integer_p(v) || mrb_float_p(v);
}

// Gives 0.0 for a non-number; callers test is_number first.
float number_of(mrb_value v)
{
    float f = 0.0f;
    geometry_number(v, &f);
    return f;
}

// The argument list without the Array the plain "*" form makes per call:
// short lists are copied out of the interpreter's stack (which a Ruby call
// may move), long ones into an Array the collector sees.
struct arg_list {
    // Points either into local or into the temporary Array's storage.
    const mrb_value *argv;
    mrb_int argc;
    mrb_value local[16];
};

void get_arg_list(mrb_state *mrb, arg_list *a)
{
    mrb_int n = mrb_get_argc(mrb);
    const mrb_value *p = mrb_get_argv(mrb);
    a->argc = n;
    // 16 is the capacity of local.
    if (n <= 16) {
        if (n > 0) memcpy(a->local, p, (size_t)n * sizeof(mrb_value));
        a->argv = a->local;
    } else {
        a->argv = RARRAY_PTR(mrb_ary_new_from_values(mrb, n, p));
    }
}

// Constructors: the arguments are stored as given.
mrb_value construct(mrb_state *mrb, matrix_kind kind, int n, const char *message)
{
    // Unlike the other functions, these store the arguments unconverted, so Integers stay Integers
    // and non-numbers are kept.
    arg_list args;
    get_arg_list(mrb, &args);
    const mrb_value *argv = args.argv;
    mrb_int argc = args.argc;
    // A vector needs n arguments and a matrix n * n: mat3 takes 9.
    if (argc != (kind == KIND_VEC ? n : n * n)) mrb_raise(mrb, E_ARGUMENT_ERROR, message);
    if (kind == KIND_VEC) {
        mrb_value v = make_object(mrb, vec_class(n), n);
        for (int i = 0; i < n; i++) mrb_hash_set(mrb, v, mrb_symbol_value(comp_sym[i]), argv[i]);
        return v;
    }
    mrb_value m = make_object(mrb, mat_class(n), n);
    mrb_value rows[4];
    for (int r = 0; r < n; r++) rows[r] = make_object(mrb, vec_class(n), n);
    // Arguments are row-major: argument r * n + c goes to row r, component c. mat2(1, 2, 3, 4)
    // gives row 0 {x: 1, y: 2} and row 1 {x: 3, y: 4}.
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++) mrb_hash_set(mrb, rows[r], mrb_symbol_value(comp_sym[c]), argv[r * n + c]);
    for (int r = 0; r < n; r++) mrb_hash_set(mrb, m, mrb_fixnum_value(r), rows[r]);
    return m;
}

// Each wrapper fixes the kind, the size and the arity message.
mrb_value matrix_vec2(mrb_state *mrb, mrb_value) { return construct(mrb, KIND_VEC, 2, "~vec2~ must be given 2 arguments."); }
mrb_value matrix_mat2(mrb_state *mrb, mrb_value) { return construct(mrb, KIND_MAT, 2, "~mat2~ must be given 4 arguments."); }
mrb_value matrix_vec3(mrb_state *mrb, mrb_value) { return construct(mrb, KIND_VEC, 3, "~vec3~ must be given 3 arguments."); }
mrb_value matrix_mat3(mrb_state *mrb, mrb_value) { return construct(mrb, KIND_MAT, 3, "~mat3~ must be given 9 arguments."); }
mrb_value matrix_vec4(mrb_state *mrb, mrb_value) { return construct(mrb, KIND_VEC, 4, "~vec4~ must be given 4 arguments."); }
mrb_value matrix_mat4(mrb_state *mrb, mrb_value) { return construct(mrb, KIND_MAT, 4, "~mat4~ must be given 16 arguments."); }

mrb_value matrix_mul(mrb_state *mrb, mrb_value)
{
    arg_list args;
    get_arg_list(mrb, &args);
    const mrb_value *argv = args.argv;
    mrb_int argc = args.argc;
    // No arguments, or any nil among them, gives nil.
    if (argc == 0) return mrb_nil_value();
    for (mrb_int i = 0; i < argc; i++)
        if (mrb_nil_p(argv[i])) return mrb_nil_value();

    // The accumulator's values live here; the fresh object made for a leading
    // vector or matrix is filled once at the end.
    mrb_value acc = argv[0];
    // The first argument's kind decides the kind of the result.
    kind_info ak = kind_of(mrb, acc);
    float av[4] = {0, 0, 0, 0};
    float am[4][4] = {};
    // A fresh copy is made so that the caller's first argument is never modified; av and am hold
    // the running values.
    if (ak.kind == KIND_VEC) {
        read_vec(mrb, acc, ak.n, av);
        acc = new_vec(mrb, ak.n, av);
    } else if (ak.kind == KIND_MAT) {
        read_mat(mrb, acc, ak.n, am);
        acc = new_mat(mrb, ak.n, am);
    }
    // A numeric accumulator is only possible when the first argument is an Integer or a Float.
    bool number = ak.kind == KIND_NONE && is_number(acc);
    float an = number ? number_of(acc) : 0.0f;

    for (mrb_int i = 1; i < argc; i++) {
        mrb_value v = argv[i];
        // Multiplies in 32-bit floats and returns a Float: mul(2, 3) gives 6.0.
        if (number && is_number(v)) {
            an = an * number_of(v);
            acc = float_value(mrb, an);
            continue;
        }
        kind_info vk = kind_of(mrb, v);
        // A number followed by a vector, a vector or matrix followed by a number, or a size
        // mismatch all end in nil.
        if (ak.kind == KIND_NONE || vk.kind == KIND_NONE || vk.n != ak.n) return mrb_nil_value();
        int n = ak.n;
        // Vector times matrix applies the matrix to a column vector: r[row] = sum of m[row][k] *
        // av[k]. With rows {1, 2} and {3, 4} and av = (1, 1), r = (3, 7).
        if (ak.kind == KIND_VEC && vk.kind == KIND_MAT) {
            float m[4][4], r[4];
            read_mat(mrb, v, n, m);
            for (int row = 0; row < n; row++) {
                float s = m[row][0] * av[0];
                for (int k = 1; k < n; k++) s = s + m[row][k] * av[k];
                r[row] = s;
            }
            memcpy(av, r, sizeof r);
        } else if (ak.kind == KIND_VEC && vk.kind == KIND_VEC) {
            float b[4];
            read_vec(mrb, v, n, b);
            for (int k = 0; k < n; k++) av[k] = av[k] * b[k];
        } else if (ak.kind == KIND_MAT && vk.kind == KIND_MAT) {
            float b[4][4], r[4][4];
            read_mat(mrb, v, n, b);
            for (int row = 0; row < n; row++)
                for (int col = 0; col < n; col++) {
                    // Four by four: the second operand on the left (v·a), so
                    // mul(u, a, b) equals mul(u, mul(a, b)) for a Vec4 u.
                    float s = n == 4 ? am[0][col] * b[row][0] : am[row][0] * b[0][col];
                    // For sizes 2 and 3 this is the ordinary product am · b: r[row][col] = sum of
                    // am[row][k] * b[k][col].
                    for (int k = 1; k < n; k++)
                        s = s + (n == 4 ? am[k][col] * b[row][k] : am[row][k] * b[k][col]);
                    r[row][col] = s;
                }
            // am holds the product for the next argument and for the final fill.
            memcpy(am, r, sizeof r);
        } else {
            // A matrix followed by a vector ends in nil.
            return mrb_nil_value();
        }
    }
    // The fresh accumulator is written only once, after every operand has been read.
    if (ak.kind == KIND_VEC) store_float_components(mrb, acc, ak.n, av);
    if (ak.kind == KIND_MAT) fill_mat(mrb, acc, ak.n, am);
    return acc;
}

// Folds left over the non-nil arguments; each step makes a new object, so no argument is modified.
mrb_value matrix_add(mrb_state *mrb, mrb_value)
{
    arg_list args;
    get_arg_list(mrb, &args);
    const mrb_value *argv = args.argv;
    mrb_int argc = args.argc;
    mrb_value acc = mrb_nil_value();
    bool held = false;
    for (mrb_int i = 0; i < argc; i++) {
        mrb_value v = argv[i];
        if (mrb_nil_p(v)) continue;
        // The first non-nil argument is held as it is; if it is the only one, it is returned
        // unchanged, and all-nil input gives nil.
        if (!held) {
            acc = v;
            held = true;
            continue;
        }
        // Numbers add in 32-bit floats: add(1, 2) gives 3.0, a Float.
        if (is_number(acc) && is_number(v)) {
            acc = float_value(mrb, number_of(acc) + number_of(v));
            continue;
        }
        kind_info ak = kind_of(mrb, acc), vk = kind_of(mrb, v);
        // Both sides must have the same kind and size; a number added to a vector gives nil.
        if (ak.kind == KIND_NONE || ak.kind != vk.kind || ak.n != vk.n) return mrb_nil_value();
        int n = ak.n;
        if (ak.kind == KIND_VEC) {
            float a[4], b[4];
            read_vec(mrb, acc, n, a);
            read_vec(mrb, v, n, b);
            for (int k = 0; k < n; k++) a[k] = a[k] + b[k];
            acc = new_vec(mrb, n, a);
        } else {
            float a[4][4], b[4][4];
            read_mat(mrb, acc, n, a);
            read_mat(mrb, v, n, b);
            for (int r = 0; r < n; r++)
                for (int c = 0; c < n; c++) a[r][c] = a[r][c] + b[r][c];
            acc = new_mat(mrb, n, a);
        }
    }
    return acc;
}

// Vec2, then Vec3, then Vec4; 0 for anything else.
int vector_size(mrb_state *mrb, mrb_value v)
{
    // kind_of checks Vec2, then Vec3, then Vec4, subclasses included.
    kind_info k = kind_of(mrb, v);
    return k.kind == KIND_VEC ? k.n : 0;
}

mrb_value matrix_normalize(mrb_state *mrb, mrb_value)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    // A non-vector gives nil, not an exception.
    int n = vector_size(mrb, v);
    if (!n) return mrb_nil_value();
    float in[4], out[4];
    read_vec(mrb, v, n, in);
    matrix_normalize_values(in, n, out);
    // An object of v's own class, so a subclass of Vec2 gets its own kind back.
    mrb_value result = make_object(mrb, mrb_obj_class(mrb, v), n);
    store_float_components(mrb, result, n, out);
    return result;
}

mrb_value matrix_normalize_bang(mrb_state *mrb, mrb_value)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    int n = vector_size(mrb, v);
    if (!n) return mrb_nil_value();
    // Before any store, so a frozen vector is left whole.
    mrb_check_frozen(mrb, mrb_obj_ptr(v));
    float in[4], out[4];
    read_vec(mrb, v, n, in);
    matrix_normalize_values(in, n, out);
    store_float_components(mrb, v, n, out);
    return v;
}

// Uses only the first two non-nil arguments: dot(vec2(1, 2), vec2(3, 4)) gives 11.0. A single
// non-nil argument is returned as it is.
mrb_value matrix_dot(mrb_state *mrb, mrb_value)
{
    arg_list args;
    get_arg_list(mrb, &args);
    const mrb_value *argv = args.argv;
    mrb_int argc = args.argc;
    mrb_value first = mrb_nil_value();
    bool held = false;
    for (mrb_int i = 0; i < argc; i++) {
        if (mrb_nil_p(argv[i])) continue;
        if (!held) {
            first = argv[i];
            held = true;
            continue;
        }
        int n = vector_size(mrb, first);
        if (!n || vector_size(mrb, argv[i]) != n) return mrb_nil_value();
        float a[4], b[4];
        read_vec(mrb, first, n, a);
        read_vec(mrb, argv[i], n, b);
        // The sum starts from the first product instead of zero.
        float s = a[0] * b[0];
        for (int k = 1; k < n; k++) s = s + a[k] * b[k];
        return float_value(mrb, s);
    }
    return first;
}

// Folds left, so cross(a, b, c) is (a × b) × c. Every step needs two Vec3 kinds.
mrb_value matrix_cross(mrb_state *mrb, mrb_value)
{
    arg_list args;
    get_arg_list(mrb, &args);
    const mrb_value *argv = args.argv;
    mrb_int argc = args.argc;
    mrb_value acc = mrb_nil_value();
    bool held = false;
    for (mrb_int i = 0; i < argc; i++) {
        mrb_value b = argv[i];
        if (mrb_nil_p(b)) continue;
        if (!held) {
            acc = b;
            held = true;
            continue;
        }
        if (vector_size(mrb, acc) != 3 || vector_size(mrb, b) != 3) return mrb_nil_value();
        float p[4], q[4], r[4];
        read_vec(mrb, acc, 3, p);
        read_vec(mrb, b, 3, q);
        // For p = (1, 0, 0) and q = (0, 1, 0), r = (0, 0, 1).
        r[0] = p[1] * q[2] - p[2] * q[1];
        r[1] = p[2] * q[0] - p[0] * q[2];
        r[2] = p[0] * q[1] - p[1] * q[0];
        acc = new_vec(mrb, 3, r);
    }
    return acc;
}

mrb_value matrix_distance(mrb_state *mrb, mrb_value)
{
    mrb_value a, b;
    mrb_get_args(mrb, "oo", &a, &b);
    int n = vector_size(mrb, a);
    if (!n || vector_size(mrb, b) != n) return mrb_nil_value();
    float p[4], q[4];
    read_vec(mrb, a, n, p);
    read_vec(mrb, b, n, q);
    // Differences are taken in floats, but they are squared and summed in double so that the
    // squares cannot overflow: (0, 0) to (3, 4) gives 5.0.
    double sum = 0.0;
    for (int k = 0; k < n; k++) {
        double d = fabs((double)(p[k] - q[k]));
        sum = sum + d * d;
    }
    // geometry_f32 turns a root beyond the float range into infinity.
    return float_value(mrb, geometry_f32(sqrt(sum)));
}

float determinant_of(int n, const float m[4][4])
{
    // ad - bc on row 0 and row 1.
    if (n == 2) return m[0][0] * m[1][1] - m[0][1] * m[1][0];
    if (n == 3) {
        float a = m[0][0], b = m[0][1], c = m[0][2];
        float d = m[1][0], e = m[1][1], f = m[1][2];
        float g = m[2][0], h = m[2][1], i = m[2][2];
        // Cofactor expansion along row 0.
        return (a * (e * i - f * h) - b * (d * i - f * g)) + c * (d * h - e * g);
    }
    // Expansion along row 0. Each 3x3 minor is expanded along row 1, using 2x2 determinants of
    // rows 2 and 3 (pair); the signs alternate +, -, +, -.
    const float *r1 = m[1], *r2 = m[2], *r3 = m[3];
    auto pair = [&](int p, int q) { return r2[p] * r3[q] - r2[q] * r3[p]; };
    auto minor = [&](int p, int q, int s) { return (r1[p] * pair(q, s) - r1[q] * pair(p, s)) + r1[s] * pair(p, q); };
    return ((m[0][0] * minor(1, 2, 3) - m[0][1] * minor(0, 2, 3)) + m[0][2] * minor(0, 1, 3)) -
           m[0][3] * minor(0, 1, 2);
}

mrb_value matrix_determinant(mrb_state *mrb, mrb_value)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    kind_info k = kind_of(mrb, v);
    // Anything that is not a matrix gives 0.0, not nil.
    if (k.kind != KIND_MAT) return float_value(mrb, 0.0f);
    float m[4][4];
    read_mat(mrb, v, k.n, m);
    return float_value(mrb, determinant_of(k.n, m));
}

mrb_value matrix_inverse(mrb_state *mrb, mrb_value)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    kind_info k = kind_of(mrb, v);
    if (k.kind != KIND_MAT) return mrb_nil_value();
    if (k.n == 3) mrb_raise(mrb, E_ARGUMENT_ERROR, "~inverse~ for ~mat3~ not implemented yet.");
    if (k.n == 4) mrb_raise(mrb, E_ARGUMENT_ERROR, "~inverse~ for ~mat4~ not implemented yet.");
    float m[4][4];
    // The 2x2 inverse is the adjugate times 1 / det. For rows {1, 2} and {3, 4}, det = -2, r =
    // -0.5 and the result rows are {-2, 1} and {1.5, -0.5}.
    read_mat(mrb, v, 2, m);
    float det = determinant_of(2, m);
    if (det == 0.0f) return mrb_nil_value();
    float r = 1.0f / det;
    // A determinant so small that its reciprocal overflows has no usable inverse.
    if (!isfinite(r)) return mrb_nil_value();
    float out[4][4] = {{m[1][1] * r, -m[0][1] * r}, {-m[1][0] * r, m[0][0] * r}};
    return new_mat(mrb, 2, out);
}

} // namespace

void matrix_normalize_values(const float *in, int n, float *out)
{
    // Written as !(x == 0) so that a NaN component counts as non-zero.
    bool zero = true;
    for (int k = 0; k < n; k++)
        if (!(in[k] == 0.0f)) zero = false;
    // An all-zero vector gives zeros instead of dividing by a zero length.
    if (zero) {
        for (int k = 0; k < n; k++) out[k] = 0.0f;
        return;
    }
    float sum = in[0] * in[0];
    for (int k = 1; k < n; k++) sum = sum + in[k] * in[k];
    // The fast path works entirely in floats.
    if (sum != 0.0f && !isinf(sum)) {
        float len = sqrtf(sum);
        for (int k = 0; k < n; k++) out[k] = in[k] / len;
        return;
    }
    // The squares underflowed or overflowed in 32 bits.
    double dsum = 0.0;
    // Example: (1e20, 0) squares to infinity in float, but in double the sum is 1e40 and the
    // length 1e20, giving (1, 0).
    for (int k = 0; k < n; k++) dsum = dsum + (double)in[k] * (double)in[k];
    double len = sqrt(dsum);
    // geometry_f32 keeps each quotient within float range.
    for (int k = 0; k < n; k++) out[k] = geometry_f32((double)in[k] / len);
}

void matrix_register(engine_runtime_record *rt)
{
    mrb_state *mrb = rt->mrb;
    // Set before anything else, since vec_class and mat_class read it.
    matrix_runtime = rt;
    const char *names[4] = {"x", "y", "z", "w"};
    for (int i = 0; i < 4; i++) comp_sym[i] = mrb_intern_cstr(mrb, names[i]);
    new_sym = mrb_intern_lit(mrb, "new");
    initialize_sym = mrb_intern_lit(mrb, "initialize");
    // Captured here for make_object's fast path; it compares against these on every call.
    hash_new_method = method_of(mrb, mrb->hash_class->c, new_sym);
    hash_initialize_method = method_of(mrb, mrb->hash_class, initialize_sym);
    // Raises NameError (start-up fails) when the framework has no such module.
    struct RClass *mod = mrb_module_get(mrb, "MatrixFunctions");
    struct fn_entry {
        const char *name;
        mrb_func_t fn;
        mrb_aspec aspec;
    };
    // The variadic functions read their arguments through get_arg_list and are declared ANY; the
    // fixed ones use mrb_get_args and REQ.
    const fn_entry fns[] = {
        {"vec2", matrix_vec2, MRB_ARGS_ANY()},           {"mat2", matrix_mat2, MRB_ARGS_ANY()},
        {"vec3", matrix_vec3, MRB_ARGS_ANY()},           {"mat3", matrix_mat3, MRB_ARGS_ANY()},
        {"vec4", matrix_vec4, MRB_ARGS_ANY()},           {"mat4", matrix_mat4, MRB_ARGS_ANY()},
        {"mul", matrix_mul, MRB_ARGS_ANY()},             {"add", matrix_add, MRB_ARGS_ANY()},
        {"normalize", matrix_normalize, MRB_ARGS_REQ(1)}, {"normalize!", matrix_normalize_bang, MRB_ARGS_REQ(1)},
        {"dot", matrix_dot, MRB_ARGS_ANY()},             {"cross", matrix_cross, MRB_ARGS_ANY()},
        {"distance", matrix_distance, MRB_ARGS_REQ(2)},  {"determinant", matrix_determinant, MRB_ARGS_REQ(1)},
        {"inverse", matrix_inverse, MRB_ARGS_REQ(1)},
    };
    // Module functions, so each can be called on MatrixFunctions itself or from code that includes
    // it.
    for (const fn_entry &f : fns) mrb_define_module_function(mrb, mod, f.name, f.fn, f.aspec);
}
