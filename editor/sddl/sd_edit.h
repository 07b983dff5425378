// Reading, editing, storing and explaining directory objects' security
// descriptors. Every edit happens in memory; SetSD only stores the encoded
// descriptor in the object's nTSecurityDescriptor attribute, and the caller
// writes the object afterwards.
#ifndef OSTREL_EDITOR_SDDL_SD_EDIT_H
#define OSTREL_EDITOR_SDDL_SD_EDIT_H

#include <list>
#include <string>

#include "sddl/sddl.h"
#include "ulmo/ad_object.h"

// The object's descriptor, decoded (torvic::NotFoundException "Security
// Descriptor not present" when it has none).
SDPtr GetSD(torvic::ADObject& object);
// Binds domain-relative SIDs to the object's domain and stores the encoding
// as the object's only nTSecurityDescriptor value.
void SetSD(torvic::ADObject& object, SDPtr sd);
void AddAceToSD(const SDPtr& sd, const std::string& ace);
// GetSD, AddAceToSD for each text in order, SetSD once.
void AddAcesToCont(torvic::ADObject& object, const std::list<std::string>& aces);
// Removes every equal entry from the direct list of its kind.
void RemoveAceFromSD(const SDPtr& sd, const std::string& ace);
void SetOwnerInSD(const SDPtr& sd, const std::string& sid);
void SetGroupInSD(const SDPtr& sd, const std::string& sid);
// Replaces the DACL by one holding the parenthesised entries of `aces`.
void SetDaclInSD(const SDPtr& sd, const std::string& aces);
torvic::SID FixSid(torvic::SID sid, const torvic::SID& domain);
void FixAces(torvic::ACEList list, const torvic::SID& domain);
void FixSD(const SDPtr& sd, const torvic::SID& domain);
std::string ExplainAces(const torvic::ACEList& list);
std::string ExplainSD(const SDPtr& sd);

#endif
