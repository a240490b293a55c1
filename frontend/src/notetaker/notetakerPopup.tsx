import { bootWindow } from '../lib/boot';
import { NotetakerPopup } from './popup/NotetakerPopup';
import '../styles/notetaker.css';
import './popup/popup.css';

void bootWindow(() => <NotetakerPopup />);
