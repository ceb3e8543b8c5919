#pragma once
// The storage layer's types and listing formats, named in the engine by
// their short names.

#include "storage/listing.hpp"
#include "storage/storage.hpp"

namespace lumvar::ftp {

using storage::EntryFacts;
using storage::EntryType;
using storage::FactSet;
namespace fact = storage::fact;
using storage::FolderListing;
using storage::format_facts;
using storage::format_list_line;
using storage::format_timestamp;
using storage::is_special;
using storage::ListFormat;
using storage::listable;
using storage::Storage;
using storage::StorageError;
using storage::StorageErrorKind;
using storage::StorageFactory;
using storage::StorageResult;
using storage::StorageStatus;

}  // namespace lumvar::ftp
