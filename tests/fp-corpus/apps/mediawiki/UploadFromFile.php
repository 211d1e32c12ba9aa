<?php
// at: www/w/includes/upload/UploadFromFile.php
class UploadFromFile extends UploadBase {
}
