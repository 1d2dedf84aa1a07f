// Text recognition over Vision, in its accurate mode with language
// correction. Built on Apple platforms only; not built or tested on the
// Linux machines.

#import <Foundation/Foundation.h>
#import <Vision/Vision.h>

#include "apple_image.hpp"
#include "recognizer.hpp"

namespace tessel::glyphs {

namespace {

// Vision's boxes are already normalised with the origin at the bottom left.
Box box_of(CGRect rect) {
  return Box{CGRectGetMinX(rect), CGRectGetMinY(rect), CGRectGetMaxX(rect), CGRectGetMaxY(rect)};
}

// One range per composed character sequence, with Vision's box for it; a
// sequence without a box (or with an error) gets no range.
TextLine line_of(VNRecognizedText* candidate, VNRecognizedTextObservation* observation) {
  TextLine line;
  NSString* text = candidate.string;
  line.text = text.UTF8String != nullptr ? text.UTF8String : "";
  line.confidence = candidate.confidence;
  line.box = box_of(observation.boundingBox);
  std::vector<RangeBox>* ranges = &line.ranges;
  std::size_t offset = 0;
  std::size_t* cursor = &offset;
  [text enumerateSubstringsInRange:NSMakeRange(0, text.length)
                           options:NSStringEnumerationByComposedCharacterSequences
                        usingBlock:^(NSString* piece, NSRange range, NSRange enclosing, BOOL* stop) {
                          (void)enclosing;
                          (void)stop;
                          const std::size_t length = [piece lengthOfBytesUsingEncoding:NSUTF8StringEncoding];
                          NSError* error = nil;
                          VNRectangleObservation* box = [candidate boundingBoxForRange:range error:&error];
                          if (box != nil && error == nil) {
                            ranges->push_back(RangeBox{*cursor, *cursor + length, box_of(box.boundingBox), candidate.confidence});
                          }
                          *cursor += length;
                        }];
  return line;
}

}  // namespace

Result<std::vector<TextLine>, GlyphsError> recognize_text(const Image& image, const std::vector<std::string>& languages) {
  @autoreleasepool {
    VNRecognizeTextRequest* request = [[VNRecognizeTextRequest alloc] init];
    request.recognitionLevel = VNRequestTextRecognitionLevelAccurate;
    request.usesLanguageCorrection = YES;
    if (@available(macOS 13.0, *)) request.automaticallyDetectsLanguage = YES;
    if (!languages.empty()) {
      NSMutableArray<NSString*>* tags = [NSMutableArray arrayWithCapacity:languages.size()];
      for (const std::string& tag : languages) {
        NSString* item = [NSString stringWithUTF8String:tag.c_str()];
        if (item != nil) [tags addObject:item];
      }
      request.recognitionLanguages = tags;
    }
    VNImageRequestHandler* handler = [[VNImageRequestHandler alloc] initWithCGImage:image.native().image options:@{}];
    NSError* error = nil;
    if (![handler performRequests:@[ request ] error:&error]) {
      const char* why = error.localizedDescription.UTF8String;
      return fail(GlyphsError::recognition(why != nullptr ? why : "unknown error"));
    }
    std::vector<TextLine> lines;
    for (VNRecognizedTextObservation* observation in request.results) {
      VNRecognizedText* candidate = [observation topCandidates:1].firstObject;
      if (candidate == nil || candidate.string.length == 0) continue;
      lines.push_back(line_of(candidate, observation));
    }
    return lines;
  }
}

}  // namespace tessel::glyphs
