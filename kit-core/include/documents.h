#pragma once

// Readers of the kit's JSON documents: schemas, filters, expressions and
// joins.

#include "kit-core/include/documents/document_readers.h"
#include "kit-core/include/documents/expr_form.h"
#include "kit-core/include/documents/join_form.h"
