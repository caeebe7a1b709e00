// An attachment's properties taken into a link record when it is removed, and given to the
// attachment that a reattach makes in its place, so that it comes back as it was: its names,
// MIME tag, Content-ID, hidden flag, rendering position, flags and times.
#pragma once

#include "links/link_record.h"
#include "platform/mapi_interfaces.h"

// Every property of `attachment` as it holds it, except its data and what the store computes
// (numbers, keys, identifiers, its size), into `record.properties`; a named property with its
// name. A value the record cannot hold, or a named property whose name cannot be had, is left
// out.
HRESULT RecordAttachmentProperties(IAttach* attachment, LinkRecord& record);

// The recorded properties, but the method, onto `attachment`: a named property takes the
// identifier its name has in the attachment's message, made there when the name is new. A value
// the store will not take is left out; only a failing SetProps as a whole is a failure. The
// recorded size comes back only with the content it was recorded with.
HRESULT RestoreRecordedProperties(IAttach* attachment, const LinkRecord& record,
                                  bool contentAsRecorded);

// The record that the link `attachment` carries; false when it carries none, or none that is
// whole and sound.
bool ReadLinkRecord(IAttach* attachment, LinkRecord& record);
