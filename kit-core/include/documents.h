#pragma once

// Readers of the kit's JSON documents: schemas, filters, expressions and
// joins.

#include "kit-core/src/json/document_readers.h"
#include "kit-core/src/json/expr_form.h"
#include "kit-core/src/json/join_form.h"
