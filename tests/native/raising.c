/* An extension whose registration raises: loading reports it and goes on. */
#include "cext_api.h"

int qvx_register_c_extensions_with_api(mrb_state *mrb, const cext_api *api)
{
    api->mrb_raise(mrb, api->qvx_getruntime_error(mrb), "extension refused to register");
    return 0;
}
