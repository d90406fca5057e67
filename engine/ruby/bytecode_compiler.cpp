// The build's compiler of the framework's Ruby: the interpreter's own parser
// and code generator, linked with the engine's Float reader
// (ruby/float_text.cpp) instead of the library's, so a Float literal in the
// framework is the same Float as the same literal in a game's code, which the
// engine compiles with that reader at run time.
//
//   bytecode_compiler -B<name> -o <out.c> file.rb...
//
// compiles the files as one program, in order (each file's own name in the
// debug information, as given on the command line), and writes a C file
// defining "const uint8_t <name>[]" with the bytecode block ("RITE0300",
// debug information kept). The output is replaced only once it is complete;
// a syntax error is printed with its file and line, and the exit status is 1.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/dump.h>
#include <mruby/proc.h>

namespace {

struct source_list {
    const std::vector<std::string> *files;
    size_t next;
    FILE *open;
};

FILE *open_source(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        fprintf(stderr, "bytecode_compiler: cannot read %s: %s\n", path.c_str(), strerror(errno));
    return f;
}

// Called by the parser at the end of each file: the next one goes on the
// same program, under its own name.
int next_source(struct mrb_parser_state *p)
{
    source_list *list = (source_list *)p->cxt->partial_data;
    if (list->open) {
        fclose(list->open);
        list->open = nullptr;
    }
    if (list->next >= list->files->size())
        return -1;
    const std::string &path = (*list->files)[list->next++];
    list->open = open_source(path);
    if (!list->open) {
        p->nerr++;
        return -1;
    }
    p->f = list->open;
    // Lines count from 1 again under the new name.
    mrb_parser_set_filename(p, path.c_str());
    return 0;
}

// Writes into a file beside the output and renames it over the output.
bool write_block(mrb_state *mrb, const RProc *proc, const char *name, const std::string &out)
{
    std::string partial = out + ".partial";
    FILE *f = fopen(partial.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "bytecode_compiler: cannot write %s: %s\n", partial.c_str(), strerror(errno));
        return false;
    }
    bool ok = mrb_dump_irep_cfunc(mrb, proc->body.irep, MRB_DUMP_DEBUG_INFO, f, name) == MRB_DUMP_OK;
    ok = fclose(f) == 0 && ok;
    if (ok && rename(partial.c_str(), out.c_str()) != 0) {
        fprintf(stderr, "bytecode_compiler: cannot write %s: %s\n", out.c_str(), strerror(errno));
        ok = false;
    }
    if (!ok)
        remove(partial.c_str());
    return ok;
}

int usage()
{
    fprintf(stderr, "usage: bytecode_compiler -B<name> -o <out.c> file.rb...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string name, out;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "-B", 2) == 0 && argv[i][2])
            name = argv[i] + 2;
        else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (argv[i][0] == '-')
            return usage();
        else
            files.push_back(argv[i]);
    }
    if (name.empty() || out.empty() || files.empty())
        return usage();

    mrb_state *mrb = mrb_open();
    if (!mrb) {
        fprintf(stderr, "bytecode_compiler: cannot start the interpreter\n");
        return 1;
    }
    source_list list = {&files, 1, open_source(files[0])};
    bool ok = list.open != nullptr;
    if (ok) {
        mrbc_context *c = mrbc_context_new(mrb);
        mrbc_filename(mrb, c, files[0].c_str());
        if (files.size() > 1)
            mrbc_partial_hook(mrb, c, next_source, &list);
        // Parsing prints each syntax error with its file and line.
        struct mrb_parser_state *p = mrb_parse_file(mrb, list.open, c);
        ok = p && p->nerr == 0;
        const RProc *proc = ok ? mrb_generate_code(mrb, p) : nullptr;
        ok = proc && write_block(mrb, proc, name.c_str(), out);
        if (p)
            mrb_parser_free(p);
        mrbc_context_free(mrb, c);
    }
    if (list.open)
        fclose(list.open);
    mrb_close(mrb);
    return ok ? 0 : 1;
}
