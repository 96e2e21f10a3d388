/*
 * Posts the archive as a multipart form, with name and tag in the query, and reduces every failure
 * to one error text.
 */
#include "cmd/push/upload.hpp"

#include <map>

#include "hub/escape.hpp"
#include "hub/multipart_body.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::push {

std::expected<void, std::string> uploadFile(const std::string& archivePath, const std::string& imageName,
                                            const std::string& tag, const UploadProgress& progress) {
  auto body = hub::FileFormBody("file", archivePath, archivePath);
  if (!body) return std::unexpected(body.error());

  std::map<std::string, std::string> query = {{"image_name", imageName}};
  // "hello:v1" yields image_name=hello and tag=v1; without a tag the parameter is left out, not
  // sent empty.
  if (!tag.empty()) query["tag"] = tag;

  hub::HubRequest request;
  request.method = "POST";
  request.path = std::string(kUploadPath) + "?" + hub::FormEncode(query);
  request.headers = hub::kAuthorization;
  // Taken from the body because it names the boundary that separates the form's parts.
  request.extraHeaders = {{"Content-Type", body->contentType}};
  request.source = std::move(body->source);
  request.progress = progress;

  auto answer = hub::Request(request);
  if (!answer) return std::unexpected(answer.error().Message());
  if (answer->status != 200 && answer->status != 201) return std::unexpected("upload refused: " + answer->statusLine);
  return {};
}

}  // namespace kesu::cmd::push
